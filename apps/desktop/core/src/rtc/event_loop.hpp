#pragma once
// One thread that runs posted tasks one at a time, in order, and timed tasks
// when they fall due. Every transport layer of a peer connection, and every
// user callback of that connection, runs on its loop, so they never run
// concurrently with each other.
//
// Ownership: the thread holds the shared state, so stop() from the loop's own
// thread is safe (the thread is detached and ends after the current task).
// Locks: one internal mutex, never held while a task runs.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kovalin::rtc {

class EventLoop {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  explicit EventLoop(std::string name);
  ~EventLoop();  // stop() and join unless called on the loop thread
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Queue a task; dropped (false) once the loop has stopped. Any thread.
  bool post(Task task);
  // Queue a task to run at or after `when`. Any thread.
  bool post_at(Clock::time_point when, Task task);
  bool post_after(std::chrono::milliseconds delay, Task task) { return post_at(Clock::now() + delay, std::move(task)); }
  // Runs the tasks already queued, then ends the thread. Idempotent.
  void stop();
  bool on_loop_thread() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kovalin::rtc
