// The lock-and-socket hand-over between a first and a second start.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/temp_dir.hpp"
#include "platform/single_instance.hpp"

namespace kovalin::platform {
namespace {

namespace fs = std::filesystem;

// A running first instance: its server answers on a main context of its own.
class FirstInstance {
 public:
  // The claim is made on the calling thread, so the folder is already taken when the constructor
  // returns and a test can go straight on to a second claim. On failure no thread is started and
  // server_ stays empty, which the destructor copes with.
  explicit FirstInstance(const fs::path& dir) : context_(g_main_context_new()) {
    auto claim = InstanceServer::claim(dir);
    // There are two ways not to win: claim returns an error, or it succeeds with the other
    // alternative because an instance already answered.
    if (!claim || !std::holds_alternative<std::unique_ptr<InstanceServer>>(*claim)) {
      ADD_FAILURE() << "first claim did not win";
      return;
    }
    server_ = std::move(std::get<std::unique_ptr<InstanceServer>>(*claim));
    // The callback runs while the loop thread iterates the context, whereas the tests read the
    // count from their own thread, hence the atomic.
    server_->serve(context_, [this] { ++shows; });
    // The iteration does not block and is followed by a one millisecond sleep, so a change of
    // stop_ is soon noticed. A blocking iteration could wait for an event that never comes and
    // hold up the join.
    loop_ = std::thread([this] {
      while (!stop_) g_main_context_iteration(context_, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
      server_.reset();  // on its own context's thread
    });
  }
  // The flag must be set before the join, or the loop would not end. The context is released last,
  // because the thread still uses it and destroys the server on it.
  ~FirstInstance() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
    g_main_context_unref(context_);
  }

  std::atomic<int> shows{0};

 private:
  GMainContext* context_;
  std::unique_ptr<InstanceServer> server_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

// Sends `text` over a fresh connection and returns what comes back.
std::string exchange(const fs::path& socket, const std::string& text) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most one byte less than the array is copied, and the zeroed struct supplies the terminator.
  // A path longer than that would be cut short.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // A text of its own keeps a failed connection apart from the empty answer that several cases
    // expect.
    return "no connection";
  }
  (void)!::write(fd, text.data(), text.size());
  // Limits each read to three seconds, so a server that neither answers nor closes ends the loop
  // instead of hanging the test.
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

TEST(SingleInstance, SecondStartHandsOverAndFirstShows) {
  kovalin::testing::TempDir dir("kovalin-instance");
  // Neither "run" nor "kovalin" is made here, so claim has to create both levels, the last one
  // with mode 0700.
  const fs::path folder = dir.path() / "run" / "kovalin";
  FirstInstance first(folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto second = InstanceServer::claim(folder);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  // The count is read right after claim returns, so the first instance must have run its callback
  // before the second start learns of the hand-over.
  EXPECT_EQ(first.shows.load(), 1);
}

TEST(SingleInstance, OnlyTheOneShortLineIsAnswered) {
  kovalin::testing::TempDir dir("kovalin-instance");
  const fs::path folder = dir.path() / "kovalin";
  FirstInstance first(folder);
  const fs::path sock = folder / "instance.sock";
  struct Case {
    const char* name;
    std::string text;
    const char* reply;
  };
  // Only the exact line with its line end earns "ok"; the others get the connection closed with
  // nothing written.
  const Case cases[] = {
      {"show", "show\n", "ok\n"},
      {"other word", "quit\n", ""},
      {"show with more", "show please\n", ""},
      {"overlong line", std::string(200, 'x'), ""},
      {"no line end", "show", ""},  // the server gives up after its timeout
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchange(sock, c.text), c.reply);
  }
  // The total covers all five exchanges, so the one show belongs to the first case and the
  // rejected texts triggered none.
  EXPECT_EQ(first.shows.load(), 1);
}

TEST(SingleInstance, StaleSocketOfADeadInstanceIsReplaced) {
  kovalin::testing::TempDir dir("kovalin-instance");
  const fs::path folder = dir.path() / "kovalin";
  // The mode matters: a folder open to others would be refused before the socket is looked at.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // A socket file nobody listens on, as a crashed instance leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (folder / "instance.sock").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  // Closing the descriptor leaves the socket file in place, and binding to an existing path fails,
  // so this claim wins only if the old file is cleared away first.
  FirstInstance first(folder);
  auto second = InstanceServer::claim(folder);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
  kovalin::testing::TempDir dir("kovalin-instance");
  const fs::path folder = dir.path() / "open";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The mode given to mkdir is narrowed by the umask, while chmod sets exactly 0755.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto claim = InstanceServer::claim(folder);
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().text().find("not a private folder"), std::string::npos);

  // The target is itself a private 0700 folder, so it is the link that must cause the refusal, not
  // the permission bits.
  const fs::path link = dir.path() / "link";
  ASSERT_EQ(::mkdir((dir.path() / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir.path() / "real").c_str(), link.c_str()), 0);
  EXPECT_FALSE(InstanceServer::claim(link));
}

TEST(SingleInstance, FolderComesFromTheRuntimeDirectory) {
  // The value is copied into keep because the pointer from getenv may no longer hold it after
  // setenv. If the variable was unset at the start, it is left unset at the end.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(instance_dir("/data"), fs::path("/run/user/1234/kovalin"));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_dir("/data"), fs::path("/data/instance"));
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace kovalin::platform
