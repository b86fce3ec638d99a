/*
 * Runs a TURN server process for the lifetime of one object and gives tests its URL, credentials
 * and log. The constructor takes a free port from the kernel, spawns the server on it and polls
 * until the port can no longer be bound. running() repeats that probe, so a test checks it right
 * after construction, before using the URL. The destructor asks the process to stop, gives it
 * about two seconds and then kills it.
 */
#pragma once
// A coturn process on 127.0.0.1 for one test: UDP only, long-term
// credentials, loopback peers allowed. Stopped by its pid when destroyed.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"

namespace kovalin::rtc::test {

inline std::uint16_t free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // sin_port stays zero, so bind() lets the kernel choose a port and getsockname() reads back
  // which one it was.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class TurnServer {
 public:
  static constexpr const char* kBinary = "/usr/bin/turnserver";
  // Lets a test skip itself on a machine where the server is not installed.
  static bool available() { return ::access(kBinary, X_OK) == 0; }

  TurnServer() : port_(free_udp_port()) {
    const auto& dir = dir_.path();
    log_ = dir / "turn.log";
    std::vector<std::string> args = {kBinary, "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port_), "--lt-cred-mech",
                                     "--user=" + std::string(user()) + ":" + password(), "--realm=kovalin.test",
                                     "--no-tls", "--no-dtls", "--no-tcp", "--no-tcp-relay", "--allow-loopback-peers",
                                     "--no-cli", "--fingerprint", "--simple-log", "--log-file=" + log_.string(),
                                     "--pidfile=" + (dir / "turn.pid").string(),
                                     "--userdb=" + (dir / "turn.db").string(), "--min-port=49152",
                                     "--max-port=65535"};
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must stay alive and unchanged until the
    // spawn call has returned. The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Keeps the server's output out of the test's own; log() reads its messages from the log file
    // instead.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // A failed spawn leaves -1, which skips the polling, makes running() false and leaves the
    // destructor nothing to do.
    if (posix_spawn(&pid_, kBinary, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Ready once its UDP listener is up.
    for (int i = 0; i < 100 && pid_ > 0 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~TurnServer() {
    // The guard matters: kill() with -1 would signal every process this user is allowed to signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      // waitpid() gives 0 while the child still runs, so this polls for at most 40 times 50 ms, or
      // 2 s.
      for (int i = 0; i < 40 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // If the loop already reaped the child, this call returns -1 and nothing more is sent. Only
      // 0, still running, leads to the forced kill and a blocking wait.
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  // A copy would stop the same process a second time, so the object stays unique.
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  bool running() const { return pid_ > 0 && ready(); }
  std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }
  // By host name, which the transport resolves itself (libnice takes addresses only).
  std::string url_by_name() const { return "turn:localhost:" + std::to_string(port_) + "?transport=udp"; }
  static const char* user() { return "kovalin"; }
  static const char* password() { return "relay-secret"; }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  bool ready() const {
    // A UDP port in use by the server cannot be bound again.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // Success means nobody holds the port yet, so the server is not listening. The probe's socket
    // is closed at once to leave the port to the server.
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return !bound;
  }

  // Removed after the destructor's body has stopped the server.
  kovalin::testing::TempDir dir_{"kovalin-turn"};
  std::uint16_t port_;
  pid_t pid_ = -1;
  std::filesystem::path log_;
};

}  // namespace kovalin::rtc::test
