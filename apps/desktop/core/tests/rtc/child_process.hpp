/*
 * Starts a program with its stdin and stdout tied to two pipes and trades newline-terminated lines
 * with it. Construction spawns the child, write_line and read_line move data through the parent's
 * pipe ends, and destruction closes those ends, waits for the child to exit and kills it if it
 * lingers.
 */
#pragma once
// A child process speaking JSON lines on its stdin/stdout (interop peers).
// Stopped by its own pid when destroyed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kovalin::rtc::test {

class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 leaves descriptors 0 and 1 open across exec, while O_CLOEXEC closes the original pipe
    // ends. If the child kept a copy of its stdin's write end, it would never see end of input.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~ChildProcess() {
    close_stdin();
    if (from_child_ >= 0) ::close(from_child_);
    if (pid_ <= 0) return;
    int status = 0;
    // Up to 60 polls of 50 ms give the child about 3 seconds to exit by itself once its stdin has
    // closed.
    for (int i = 0; i < 60 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If the loop already reaped the child, this returns -1, not 0, and no signal goes to a pid
    // that may have been reused.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }
  void write_line(const std::string& line) {
    std::string l = line + "\n";
    std::size_t done = 0;
    // A pipe may accept only part of a line, so the rest is sent in further rounds.
    while (done < l.size()) {
      auto n = ::write(to_child_, l.data() + done, l.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void close_stdin() {
    if (to_child_ >= 0) ::close(to_child_);
    // The -1 makes a second close harmless: the destructor closes again after an explicit call.
    to_child_ = -1;
  }
  // One line, or nullopt on end of output or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read can bring several lines, so buffered ones are handed out first, even when the
      // deadline has passed.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_child_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      auto n = ::read(from_child_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  std::string buffer_;
};

}  // namespace kovalin::rtc::test
