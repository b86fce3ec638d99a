#pragma once
// Network set-ups for the LAN tests. Every test that multicasts runs inside
// a network namespace the outer test creates (rtc/netns.hpp): the inner
// body refuses to run in the namespace of PID 1, so nothing it sends can
// reach the machine's real interfaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "rtc/child_process.hpp"
#include "rtc/netns.hpp"

namespace kovalin::lan::test {

using rtc::test::run;

inline constexpr const char* kOuterNamespaceEnv = "KOVALIN_LAN_OUTER_NETNS";

inline std::string own_namespace() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/ns/net", ec).string();
}

// True only in a namespace other than the one the outer test ran in.
inline bool in_private_namespace() {
  const char* outer = std::getenv(kOuterNamespaceEnv);
  const std::string self = own_namespace();
  return rtc::test::inside_namespace() && outer && *outer && !self.empty() && self != outer;
}

// Runs the tests matching `filter` in a fresh namespace (loopback up) and
// expects `expected_tests` of them to pass.
inline void run_in_namespace(const std::string& tag, const std::string& filter, int expected_tests) {
  if (::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "needs ip (iproute2)";
  rtc::test::Namespace ns(tag);
  if (!ns.created) GTEST_SKIP() << "cannot create a network namespace (needs CAP_SYS_ADMIN)";
  std::string out;
  const int rc = run("ip netns exec " + ns.name + " env " + rtc::test::kInsideNamespaceEnv + "=1 " +
                         kOuterNamespaceEnv + "='" + own_namespace() + "' /proc/" + std::to_string(::getpid()) +
                         "/exe --gtest_also_run_disabled_tests --gtest_filter='" + filter + "'",
                     &out);
  EXPECT_EQ(rc, 0) << out;
  const std::string passed = "[  PASSED  ] " + std::to_string(expected_tests) + " test";
  EXPECT_NE(out.find(passed), std::string::npos) << out;
}

// The body of an inner test starts with this.
#define KOVALIN_LAN_INSIDE()                                                                 \
  do {                                                                                       \
    if (!::kovalin::lan::test::in_private_namespace()) GTEST_SKIP() << "runs inside its own namespace"; \
  } while (0)

// Two veth ends inside the namespace, 10.77.0.1 and 10.77.0.2, and the
// multicast route: what one end sends the other hears.
inline void make_link() {
  if (std::filesystem::exists("/sys/class/net/v0")) return;  // an earlier test of this namespace made it
  ASSERT_EQ(run("ip link add v0 type veth peer name v1"), 0);
  ASSERT_EQ(run("ip addr add 10.77.0.1/24 dev v0 && ip addr add 10.77.0.2/24 dev v1"), 0);
  ASSERT_EQ(run("ip link set v0 up && ip link set v1 up && ip route add 224.0.0.0/4 dev v0"), 0);
}

inline std::string source_dir() { return KOVALIN_SOURCE_DIR "/apps/desktop/core/tests/lan"; }

// The python3-zeroconf peer (tests/lan/zeroconf_peer.py).
class ZeroconfPeer {
 public:
  ZeroconfPeer() : child_({source_dir() + "/zeroconf_peer.py"}) {}
  bool running() const { return child_.running(); }
  void send(const nlohmann::json& cmd) { child_.write_line(cmd.dump()); }
  // The next event whose "event" is `kind` (others are skipped), or nothing
  // after `limit`.
  std::optional<nlohmann::json> wait(const std::string& kind, std::chrono::milliseconds limit,
                                     const std::function<bool(const nlohmann::json&)>& match = {}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = child_.read_line(left);
      if (!line) return std::nullopt;
      auto j = nlohmann::json::parse(*line, nullptr, false);
      if (j.is_object() && j.value("event", "") == kind && (!match || match(j))) return j;
    }
  }

 private:
  rtc::test::ChildProcess child_;
};

// A daemon the test starts, its output in a log file; stopped by its pid
// (SIGTERM, then SIGKILL after 3 s).
class Daemon {
 public:
  Daemon(std::vector<std::string> args, std::string log) : log_(std::move(log)) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool running() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 60 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  std::string output() const {
    std::ifstream f(log_);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Waits until the output holds `text`.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// A system bus and an avahi-daemon of the test's own, on interface v0. The
// process first moves into a private mount namespace with fresh /run/dbus
// and /run/avahi-daemon, so neither daemon touches the machine's.
class Avahi {
 public:
  Avahi() {
    if (::access("/usr/sbin/avahi-daemon", X_OK) != 0 || ::access("/usr/bin/dbus-daemon", X_OK) != 0) {
      why_ = "needs avahi-daemon, avahi-utils and dbus";
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = "cannot make a private mount namespace";
      return;
    }
    for (const char* dir : {"/run/dbus", "/run/avahi-daemon"}) {
      std::filesystem::create_directories(dir);
      if (::mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
        why_ = std::string("cannot mount a tmpfs over ") + dir;
        return;
      }
    }
    dir_ = std::filesystem::temp_directory_path() / ("kovalin-avahi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    {
      std::ofstream conf(dir_ / "avahi-daemon.conf");
      conf << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=v0\nenable-dbus=yes\n"
              "[wide-area]\nenable-wide-area=no\n"
              "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    }
    bus_ = std::make_unique<Daemon>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--system", "--nofork", "--nopidfile"}, (dir_ / "dbus.log").string());
    for (int i = 0; i < 100 && !std::filesystem::exists("/run/dbus/system_bus_socket"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    daemon_ = std::make_unique<Daemon>(
        std::vector<std::string>{"/usr/sbin/avahi-daemon", "--no-chroot", "--no-rlimits", "--no-proc-title", "-f",
                                 (dir_ / "avahi-daemon.conf").string()},
        (dir_ / "avahi.log").string());
    if (!daemon_->wait_for("Server startup complete", std::chrono::seconds(20))) {
      why_ = "avahi-daemon did not start: " + daemon_->output();
      return;
    }
    ok_ = true;
  }
  ~Avahi() {
    daemon_.reset();
    bus_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  std::filesystem::path dir() const { return dir_; }

 private:
  bool ok_ = false;
  std::string why_;
  std::filesystem::path dir_;
  std::unique_ptr<Daemon> bus_, daemon_;
};

inline bool have_zeroconf() { return run("/usr/bin/python3 -c 'import zeroconf'") == 0; }

}  // namespace kovalin::lan::test
