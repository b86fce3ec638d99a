/*
 * Decides at startup whether this process is the running instance or a second start, and carries
 * the "show" request between the two. `claim` checks the folder and tries the lock: the winner
 * binds the socket and gets an `InstanceServer`, the loser goes through `hand_over` as a client.
 * After `serve`, GLib sources on one context drive everything: `on_accept` makes a `Connection`
 * with a read source and a timer, and whichever finishes first ends it through `drop`. Those
 * callbacks hold raw pointers, so sources are destroyed before the objects they point to.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "common/log.hpp"

namespace kovalin::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLine = 64;
// One budget for the whole hand-over: the connection retries and the wait for the answer share it.
constexpr auto kClientWait = std::chrono::seconds(5);
constexpr guint kServerLineTimeoutMs = 2000;

std::string errno_text() { return std::strerror(errno); }

// The folder exists, is a real folder of ours and nobody else may enter it.
Status private_folder(const fs::path& dir) {
  // The error is ignored here: if the parent is still missing, the `mkdir` below fails and reports
  // it.
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  // An existing folder is accepted at this point, since the checks below judge new and old folders
  // alike.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(Error::message("cannot create " + dir.string(), errno_text()));
  }
  struct stat st {};
  // `lstat` does not follow a symbolic link, so a link to a folder fails the `S_ISDIR` test.
  if (::lstat(dir.c_str(), &st) != 0) return fail(Error::message("cannot examine " + dir.string(), errno_text()));
  // Any group or other permission bit refuses the folder: 0755 & 077 leaves 055, while 0700 & 077
  // leaves 0.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return fail(Error(dir.string() + " is not a private folder of this user"));
  }
  return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // `>=` keeps one byte for the terminating NUL that the copy below includes. With Linux's
  // 108-byte `sun_path`, a path of 107 bytes fits and one of 108 is refused.
  if (s.size() >= sizeof addr.sun_path) return fail(Error("socket path too long: " + s));
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Asks the kernel who is at the other end. Both sides use it: the client before it sends, the
// server before it reads. A failed query counts as a stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Reads one line of at most kMaxLine bytes until `deadline`.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buf[kMaxLine];
  while (line.size() <= kMaxLine) {
    // The remaining time is worked out anew in each round, so signals and partial reads cannot
    // stretch the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file before a newline gives no line, even if some bytes had arrived.
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<std::size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) return line.substr(0, nl);
  }
  return std::nullopt;
}

// The second start's side: "show", then wait for "ok".
Result<InstanceServer::Claim> hand_over(const sockaddr_un& addr) {
  const auto deadline = std::chrono::steady_clock::now() + kClientWait;
  std::string last_error = "no answer";
  // Only a failed connect goes round again. Once connected, every outcome returns, so "show" is
  // sent at most once.
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(Error::message("cannot make a socket", errno_text()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      // The running instance holds the lock but may not listen yet.
      last_error = errno_text();
      ::close(fd);
      // A short pause keeps the retry from spinning while the socket file is absent or nobody
      // listens on it yet.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!peer_is_us(fd)) {
      ::close(fd);
      return fail(Error("the instance socket belongs to another user"));
    }
    static constexpr char kShow[] = "show\n";
    // `MSG_NOSIGNAL` turns a peer that has already closed into a failed send instead of a SIGPIPE
    // that would end the process.
    const bool sent = ::send(fd, kShow, sizeof kShow - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kShow - 1);
    auto reply = sent ? read_line(fd, deadline) : std::nullopt;
    ::close(fd);
    if (reply && *reply == "ok") return InstanceServer::Claim(HandedOver{});
    return fail(Error("the running instance did not take the request"));
  }
  return fail(Error::message("the running instance does not answer", last_error));
}

}  // namespace

// Both starts must arrive at the same folder to meet. "/run/user/1000" gives
// "/run/user/1000/kovalin"; an unset, empty or relative variable falls back to the data folder.
fs::path instance_dir(const fs::path& data_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return fs::path(runtime) / "kovalin";
  return data_dir / "instance";
}

// State of one accepted client. `connections_` owns it, and `server` points back without owning.
// Both sources get its address as callback data, so it must stay put until `drop` destroys them.
struct InstanceServer::Connection {
  InstanceServer* server = nullptr;
  int fd = -1;
  std::string line;
  GSource* read_source = nullptr;
  GSource* timeout_source = nullptr;
};

Result<InstanceServer::Claim> InstanceServer::claim(const fs::path& dir) {
  if (auto ok = private_folder(dir); !ok) return fail(ok.error());
  const fs::path lock_path = dir / "instance.lock";
  const fs::path sock_path = dir / "instance.sock";
  auto addr = socket_address(sock_path);
  if (!addr) return fail(addr.error());

  // `O_CLOEXEC` matters for the lock: a `flock` lasts as long as any copy of the descriptor, so a
  // program started from here could otherwise keep it held after we exit. `O_NOFOLLOW` refuses a
  // symbolic link in place of the file.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(Error::message("cannot open " + lock_path.string(), errno_text()));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because `close` may overwrite `errno`. Only `EWOULDBLOCK` means another
    // holder; other errors are real failures.
    const int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return fail(Error::message("cannot lock " + lock_path.string(), std::strerror(err)));
    return hand_over(*addr);
  }
  // Ours now: a socket file left by an instance that died goes.
  ::unlink(sock_path.c_str());
  // Non-blocking, so that `accept4` in `on_accept` returns instead of stalling the main loop when
  // the client has gone again.
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    std::string why = errno_text();
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return fail(Error::message("cannot listen on " + sock_path.string(), why));
  }
  // From here the server owns both descriptors. The socket already listens, so a second start that
  // connects before `serve` is called waits in the queue.
  return Claim(std::unique_ptr<InstanceServer>(new InstanceServer(lock_fd, listen_fd, sock_path)));
}

InstanceServer::InstanceServer(int lock_fd, int listen_fd, fs::path socket)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_(std::move(socket)) {}

// `drop` removes the entry it is given, which is what ends the loop. The pointers tested below are
// null if `serve` was never called.
InstanceServer::~InstanceServer() {
  while (!connections_.empty()) drop(connections_.back().get());
  if (accept_source_) {
    g_source_destroy(accept_source_);
    g_source_unref(accept_source_);
  }
  if (context_) g_main_context_unref(context_);
  ::unlink(socket_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);  // releases the lock last: the socket is gone by then
}

// Call this once: a second call would overwrite the context and accept source without releasing
// them.
void InstanceServer::serve(GMainContext* context, std::function<void()> on_show) {
  on_show_ = std::move(on_show);
  context_ = context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default());
  accept_source_ = g_unix_fd_source_new(listen_fd_, G_IO_IN);
  g_source_set_callback(accept_source_, G_SOURCE_FUNC(+[](gint fd, GIOCondition c, gpointer self) {
                          return on_accept(fd, c, self);
                        }),
                        this, nullptr);
  g_source_attach(accept_source_, context_);
}

// Ends a connection and frees `c`, so callers must not touch it afterwards. It may run inside a
// callback of either source: that callback then returns `G_SOURCE_REMOVE`, and the other source
// can no longer fire on freed memory.
void InstanceServer::drop(Connection* c) {
  if (c->read_source) {
    g_source_destroy(c->read_source);
    g_source_unref(c->read_source);
  }
  if (c->timeout_source) {
    g_source_destroy(c->timeout_source);
    g_source_unref(c->timeout_source);
  }
  ::close(c->fd);
  std::erase_if(connections_, [c](const auto& p) { return p.get() == c; });
}

// Takes one client per call. If more are queued, the descriptor stays readable and GLib calls
// again. Every path returns `G_SOURCE_CONTINUE`, since anything else would end listening for good.
gboolean InstanceServer::on_accept(gint listen_fd, GIOCondition, gpointer data) {
  auto* self = static_cast<InstanceServer*>(data);
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return G_SOURCE_CONTINUE;
  if (!peer_is_us(fd)) {
    log::get("kovalin")->warn("single instance: refused a connection of another user");
    ::close(fd);
    return G_SOURCE_CONTINUE;
  }
  auto conn = std::make_unique<Connection>();
  Connection* c = conn.get();
  c->server = self;
  c->fd = fd;
  // The vector may move its `unique_ptr`s as it grows, but the `Connection` stays where it is, so
  // `c` remains valid for the callbacks.
  self->connections_.push_back(std::move(conn));

  c->read_source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(
      c->read_source, G_SOURCE_FUNC(+[](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* c = static_cast<Connection*>(data);
        char buf[kMaxLine + 1];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
        if (n <= 0) {
          c->server->drop(c);
          return G_SOURCE_REMOVE;
        }
        // A request may arrive in pieces: "sh" and then "ow\n" add up to one line.
        c->line.append(buf, static_cast<std::size_t>(n));
        auto nl = c->line.find('\n');
        if (nl == std::string::npos) {
          // 64 bytes without a newline still wait for more; the 65th closes the connection.
          if (c->line.size() <= kMaxLine) return G_SOURCE_CONTINUE;
          c->server->drop(c);
          return G_SOURCE_REMOVE;
        }
        InstanceServer* server = c->server;
        if (c->line.substr(0, nl) == "show") {
          // The callback's run time counts against the client's wait, so a slow one can make the
          // second start report a failure although the window was shown.
          if (server->on_show_) server->on_show_();
          static constexpr char kOk[] = "ok\n";
          (void)!::send(fd, kOk, sizeof kOk - 1, MSG_NOSIGNAL);
        }
        server->drop(c);
        return G_SOURCE_REMOVE;
      }),
      c, nullptr);
  g_source_attach(c->read_source, self->context_);

  // The timer covers the connection from accept onwards and is not restarted by new bytes, so a
  // client that sends slowly is cut off too.
  c->timeout_source = g_timeout_source_new(kServerLineTimeoutMs);
  g_source_set_callback(
      c->timeout_source,
      +[](gpointer data) -> gboolean {
        auto* c = static_cast<Connection*>(data);
        c->server->drop(c);
        return G_SOURCE_REMOVE;
      },
      c, nullptr);
  g_source_attach(c->timeout_source, self->context_);
  return G_SOURCE_CONTINUE;
}

}  // namespace kovalin::platform
