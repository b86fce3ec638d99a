/*
 * Runs a real share on loopback and lets tests drive it from outside as HTTP clients. The
 * fixture's SetUp builds a directory tree and a host, start() runs the server coroutine on the
 * runtime and waits for its Status, and requests then go out through curl or RawClient, with
 * parse_reply turning both kinds of answer into an HttpReply. Test and server meet in TestHost,
 * whose mutex guards what the test changes while runtime threads may read it. A share must be
 * running before base() or get() is called.
 */
#pragma once
// A share host for tests: a real runtime and blocking pool, settings and
// addresses the test sets, recorded uploads, and a share bound to loopback
// only, so nothing leaves this machine. Clients are curl and a raw socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "runtime/runtime.hpp"
#include "platform/disk_space.hpp"
#include "share/server.hpp"
#include "share/state.hpp"

namespace kovalin::share::test {

namespace fs = std::filesystem;

// Settings, addresses and uploads are handed out as copies made under mutex_, so no caller holds a
// reference into guarded data. The change counter is atomic and needs no lock.
class TestHost final : public ShareHost, public std::enable_shared_from_this<TestHost> {
 public:
  TestHost(engine::Runtime& rt, std::shared_ptr<Clock> clock) : rt_(rt), clock_(std::move(clock)) {
    settings_.deviceName = "Desk & Co";
    settings_.language = "en";
  }
  boost::asio::any_io_executor executor() const override { return rt_.executor(); }
  bool post_blocking(std::move_only_function<void()> job) override { return rt_.blocking().post(std::move(job)); }
  const Clock& clock() const override { return *clock_; }
  protocol::Settings settings() const override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void set_settings(protocol::Settings s) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(s);
  }
  void mark_changed() override { changes_.fetch_add(1); }
  std::vector<LanAddress> lan_addresses() override {
    std::lock_guard lock(mutex_);
    return addresses_;
  }
  void set_addresses(std::vector<LanAddress> a) {
    std::lock_guard lock(mutex_);
    addresses_ = std::move(a);
  }
  ShareSlot& share_slot() override { return slot_; }
  std::optional<std::uint64_t> available_space(const fs::path& p) override {
    std::lock_guard lock(mutex_);
    if (free_override_) return *free_override_;
    return platform::available_space(p);
  }
  // Passing nullopt fills the outer optional and leaves the inner one empty, so available_space
  // then reports no value instead of going back to the real disk. The platform is asked only while
  // this has never been called.
  void set_free_space(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    free_override_ = bytes;
  }
  Status record_upload(const BrowserUpload& upload) override {
    std::lock_guard lock(mutex_);
    // The failure is returned before the push, so a refused record never shows up in uploads().
    if (fail_records_) return fail(Error("db down"));
    uploads_.push_back(upload);
    return {};
  }
  void set_fail_records(bool on) {
    std::lock_guard lock(mutex_);
    fail_records_ = on;
  }
  std::vector<BrowserUpload> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  std::uint64_t changes() const { return changes_.load(); }

 private:
  engine::Runtime& rt_;
  std::shared_ptr<Clock> clock_;
  mutable std::mutex mutex_;
  protocol::Settings settings_;
  std::vector<LanAddress> addresses_{{"eth0", "127.0.0.1"}};
  std::optional<std::optional<std::uint64_t>> free_override_;
  std::vector<BrowserUpload> uploads_;
  bool fail_records_ = false;
  std::atomic<std::uint64_t> changes_{0};
  ShareSlot slot_;
};

// Appends stdout to output, keeping what it already held. The pipe is read to its end even without
// an output string, so the command can finish writing before pclose.
inline int run_command(const std::string& command, std::string* output = nullptr) {
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return -1;
  std::array<char, 65536> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
    if (output) output->append(buf.data(), n);
  int status = ::pclose(f);
  // pclose gives a wait status, not an exit code. A command that exits with 7 yields 7; one ended
  // by a signal yields -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void write_file(const fs::path& p, std::string_view data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A missing file reads as an empty string, just like an empty one.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same seed and length give the same bytes on every run. Values span the whole byte range,
// including NUL and newlines, so compare by length and content, not as a C string.
inline std::string random_text(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// A status of 0 means that no complete head or status line was parsed.
struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names lower-case
  std::string body;
  // Returns the first match, and an empty string when there is none. The name must be given in
  // lower case, as parse_reply stores it.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return {};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
  }
};

// Parses "HTTP/1.1 200 OK\r\nname: value\r\n...\r\n\r\nbody".
// Interim 1xx answers before it are skipped.
inline HttpReply parse_reply(std::string raw) {
  HttpReply r;
  // An interim head is dropped only if bytes follow it. A lone "HTTP/1.1 100 Continue" with its
  // blank line is 25 bytes, 21 + 4 is not below 25, so it stays and is returned with status 100.
  while (raw.starts_with("HTTP/1.1 1") && raw.find("\r\n\r\n") != std::string::npos &&
         raw.find("\r\n\r\n") + 4 < raw.size())
    raw.erase(0, raw.find("\r\n\r\n") + 4);
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::string head = raw.substr(0, end);
  r.body = raw.substr(end + 4);
  std::size_t pos = head.find("\r\n");
  std::string status_line = head.substr(0, pos);
  // "HTTP/1.1 " takes 9 characters, so the code sits at offsets 9 to 11 and the line needs at
  // least 12.
  if (status_line.size() >= 12) r.status = std::stoi(status_line.substr(9, 3));
  // pos rests on the line break before the next header, hence the + 2. With "HTTP/1.1 200 OK" pos
  // is 15, the header starts at 17, and if the next break is at 21 the line is 4 characters long.
  while (pos != std::string::npos && pos < head.size()) {
    auto next = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(name, value);
    }
    pos = next;
  }
  return r;
}

// A blocking loopback TCP client for exact requests.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    // Bounds each receive to ten seconds, so a silent server makes a read fail instead of hanging
    // the test.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
      // end the test process. send may take only part of the data, hence the loop.
      auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Reads one response with a Content-Length body (or none).
  std::optional<HttpReply> read_reply(bool head_only = false) {
    while (buffer_.find("\r\n\r\n") == std::string::npos)
      if (!fill()) return std::nullopt;
    auto end = buffer_.find("\r\n\r\n") + 4;
    HttpReply r = parse_reply(buffer_.substr(0, end));
    // Bytes past this head stay in buffer_, so replies that arrive together can be read by
    // successive calls.
    buffer_.erase(0, end);
    std::size_t length = 0;
    // A HEAD answer may announce a length without sending a body, so the caller passes head_only
    // to avoid waiting for it. Without a Content-Length the body is left empty and any bytes stay
    // in pending().
    if (auto cl = r.header("content-length"); !cl.empty() && !head_only && r.status >= 200) length = std::stoull(cl);
    while (buffer_.size() < length)
      if (!fill()) return std::nullopt;
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
  }
  // True when the peer closed (or reset) the connection.
  bool closed() {
    char c;
    auto n = ::recv(fd_, &c, 1, 0);
    if (n > 0) {
      // The probe took a real byte off the stream, so it is kept for the next read.
      buffer_ += c;
      return false;
    }
    // A receive timeout counts as still open, so a true "not closed" on an idle connection takes
    // the full ten seconds.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  std::string& pending() { return buffer_; }
  // Reads until the peer closes; yields everything received after the
  // last parsed reply.
  std::size_t drain() {
    // fill also fails on a timeout, so ten seconds of silence end the loop too.
    while (fill()) {
    }
    return buffer_.size();
  }
  // Reads at least `n` bytes past the last reply; false when closed first.
  bool fill_to(std::size_t n) {
    while (buffer_.size() < n)
      if (!fill()) return false;
    return true;
  }

 private:
  bool fill() {
    char buf[65536];
    auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buffer_;
};

class ShareFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kovalin-share-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that had the same process id and test name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "src");
    fs::create_directories(root_ / "recv");
    host_ = std::make_shared<TestHost>(rt_, clock_);
    // settings() returns a copy, so the change has to be written back; the name and language from
    // the constructor are kept.
    auto s = host_->settings();
    s.receiveDir = (root_ / "recv").string();
    host_->set_settings(s);
  }
  void TearDown() override {
    // The share stops while its host and directories still exist; the tree is deleted last. host_
    // is null if SetUp ended early.
    if (host_) stop_share(*host_);
    host_.reset();
    fs::remove_all(root_);
  }

  virtual ShareOptions options() const {
    ShareOptions o;
    o.bind_address = boost::asio::ip::address_v4::loopback();
    o.port_count = 0;  // a port the system picks
    return o;
  }

  // Blocks the test thread until the coroutine finishes on the runtime, and get() rethrows
  // anything it threw. An explicit o replaces options() entirely, so it must set its own loopback
  // address and port count.
  Status start(std::vector<fs::path> paths, bool upload, std::optional<ShareOptions> o = std::nullopt) {
    auto f = boost::asio::co_spawn(rt_.executor(), start_web_share(host_, std::move(paths), upload, o ? *o : options()),
                                   boost::asio::use_future);
    return f.get();
  }
  std::shared_ptr<ShareState> share() { return host_->share_slot().current(); }
  std::string base() {
    auto s = share();
    return "http://127.0.0.1:" + std::to_string(s->port) + "/" + s->token + "/";
  }
  // curl with the given arguments; yields stdout (headers with -i).
  std::string curl(const std::string& args, int* rc = nullptr) {
    std::string out;
    // --http1.1 keeps the status line in the form parse_reply expects. args reach the shell as
    // written, so quoting is up to the caller.
    int code = run_command("curl -s --http1.1 --max-time 60 " + args + " 2>/dev/null", &out);
    if (rc) *rc = code;
    return out;
  }
  // The single quotes keep ? and & in the URL from the shell, so path must not contain one. If
  // curl prints nothing, the status is 0.
  HttpReply get(const std::string& path, const std::string& extra = "") {
    return parse_reply(curl("-i " + extra + " '" + base() + path + "'"));
  }
  fs::path src(const std::string& rel) const { return root_ / "src" / rel; }
  fs::path recv() const { return root_ / "recv"; }

  // Declared before host_ so that it is destroyed after it, as TestHost keeps a plain reference to
  // the runtime.
  engine::Runtime rt_{4, 64};
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<TestHost> host_;
  fs::path root_;
};

// Waits (up to 10 s) until `pred` holds.
template <class Pred>
bool eventually(Pred pred) {
  // 1000 rounds of 10 ms make the 10 s. pred runs repeatedly on the calling thread, so it must be
  // harmless to repeat.
  for (int i = 0; i < 1000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check covers a change that came during the final sleep.
  return pred();
}

}  // namespace kovalin::share::test
