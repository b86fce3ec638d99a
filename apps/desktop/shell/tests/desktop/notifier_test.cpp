// libnotify against a fake notification server on a private session bus:
// what reaches the server, markup escaping, refusals and a missing server.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <glib.h>

#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"
#include "notify/notifier.hpp"

// POSIX leaves this declaration to the program; spawn passes it on so that child processes inherit
// the environment.
extern char** environ;

namespace kovalin::notify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes the strings by value, so the pointers collected below stay valid and writable during the
// call. The first element must be a path, since posix_spawn does not search PATH. Returns -1 on
// failure, which stop ignores.
pid_t spawn(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

void stop(pid_t pid) {
  // A pid of 0 or -1 would make kill signal a whole group of processes instead of one child.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Waiting reaps the child and makes sure it has ended before the caller goes on.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Expects one JSON object per line. A file that does not exist yet reads as an empty list, which
// serve relies on while it polls.
std::vector<nlohmann::json> read_log(const fs::path& p) {
  std::vector<nlohmann::json> out;
  std::ifstream f(p);
  std::string line;
  while (std::getline(f, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

// One private bus for the whole suite: libnotify keeps its first connection.
class NotifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kovalin::testing::TempDir("kovalin-notify");
    const fs::path conf = dir_->path() / "bus.conf";
    bus_ = "unix:path=" + (dir_->path() / "bus").string();
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\"><busconfig>"
                           "<type>session</type><listen>" + bus_ + "</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy>"
                           "</busconfig>";
    // With --nofork the daemon remains the spawned process, so the stored pid is the one to stop
    // later.
    daemon_ = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + conf.string()});
    // The socket file shows that the daemon is listening; the wait gives up after 100 rounds of 50
    // ms, about five seconds.
    for (int i = 0; i < 100 && !fs::exists(dir_->path() / "bus"); ++i) std::this_thread::sleep_for(50ms);
    // Must be set before libnotify first connects, because it keeps that connection for the rest
    // of the process.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The daemon goes first, since its socket and configuration lie in the folder deleted next.
    stop(daemon_);
    delete dir_;
  }
  void SetUp() override {
#ifdef __SANITIZE_THREAD__
    // GDBus hands GLib memory between its own, uninstrumented threads; the
    // sanitizer sees only half of that. The dev build runs these.
    GTEST_SKIP() << "not under ThreadSanitizer";
#endif
    if (daemon_ <= 0 || ::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs dbus-daemon and python3-gi";
  }
  // Runs after a skipped test too; fake_ is then still -1 and nothing is signalled.
  void TearDown() override { stop(fake_); }

  // Starts the fake server in `mode` and waits until it owns its name.
  void serve(const std::string& mode) {
    // The mode is part of the name, so tests with different modes do not read each other's calls.
    log_ = dir_->path() / ("fake-" + mode + ".log");
    fake_ = spawn({std::string(KOVALIN_SOURCE_DIR) + "/apps/desktop/shell/tests/window/fake_desktop.py", "--address",
                   bus_, "--log", log_.string(), "--notifications", mode});
    for (int i = 0; i < 200 && read_log(log_).empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(read_log(log_).empty()) << "fake server did not start";
    settle();
  }
  // libnotify follows the server's bus name through signals dispatched on
  // the default main context, which the program's GTK loop runs.
  static void settle() {
    // Twenty rounds of 10 ms give late signals time to arrive. The iteration does not block, so an
    // idle context merely ends the inner loop.
    for (int i = 0; i < 20; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  std::vector<nlohmann::json> notified() {
    std::vector<nlohmann::json> out;
    // The log also holds other records, such as the one serve waits for at start-up.
    for (auto& e : read_log(log_))
      if (e.value("call", "") == "Notify") out.push_back(e);
    return out;
  }

  static inline kovalin::testing::TempDir* dir_ = nullptr;
  static inline std::string bus_;
  static inline pid_t daemon_ = -1;
  pid_t fake_ = -1;
  fs::path log_;
};

TEST_F(NotifierTest, PlainServerGetsTheTextAsIs) {
  serve("plain");
  LibnotifyNotifier n("KOVALIN", "id.kovalin.app");
  ASSERT_TRUE(n.show("File received", "<b>a&b</b>.txt from Laptop"));
  auto calls = notified();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["app"], "KOVALIN");
  EXPECT_EQ(calls[0]["icon"], "id.kovalin.app");
  EXPECT_EQ(calls[0]["summary"], "File received");
  // A server without markup support would display escape sequences literally, so the text must
  // arrive unchanged.
  EXPECT_EQ(calls[0]["body"], "<b>a&b</b>.txt from Laptop");
}

TEST_F(NotifierTest, MarkupServerGetsTheNamesEscaped) {
  serve("markup");
  LibnotifyNotifier n("KOVALIN", "id.kovalin.app");
  auto shown = n.show("File received", "<b>a&b</b>.txt from Laptop");
  ASSERT_TRUE(shown) << shown.error().text();
  auto calls = notified();
  ASSERT_EQ(calls.size(), 1u);
  // The same text as in the plain test, now escaped. Both tests can share one process and one
  // connection, so the choice has to follow the current server and not an earlier one.
  EXPECT_EQ(calls[0]["body"], "&lt;b&gt;a&amp;b&lt;/b&gt;.txt from Laptop");
}

TEST_F(NotifierTest, RefusalAndAbsenceAreErrorsNotHangs) {
  serve("refuse");
  LibnotifyNotifier n("KOVALIN", "");
  auto refused = n.show("t", "b");
  ASSERT_FALSE(refused);
  // The server's own reason has to survive into the error text, not just the fact of a failure.
  EXPECT_NE(refused.error().text().find("notifications are off"), std::string::npos) << refused.error().text();
  stop(fake_);
  // The child is already reaped, so TearDown must not signal its pid again; the system may have
  // reused it.
  fake_ = -1;
  // Lets libnotify notice that the name has lost its owner before the next call.
  settle();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(n.show("t", "b"));  // nobody owns the name now
  // Bounds the call, so waiting out a long bus timeout would count as a failure.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace kovalin::notify
