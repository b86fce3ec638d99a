/*
 * Runs tasks on one thread, from state shared between the owning object and that thread. Posters
 * add to a FIFO or a time-ordered map under the mutex and wake the thread, which moves due timers
 * into the FIFO and runs its front task unlocked. Stopping refuses new work but lets the FIFO
 * drain first.
 */
#include "rtc/event_loop.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace kovalin::rtc {

struct EventLoop::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Task> tasks;
  std::multimap<Clock::time_point, Task> timers;
  bool stopping = false;
  std::thread::id thread_id;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      auto now = Clock::now();
      // Due timers join the back of the queue, behind tasks already waiting; equal deadlines keep
      // their insertion order.
      while (!timers.empty() && timers.begin()->first <= now) {
        tasks.push_back(std::move(timers.begin()->second));
        timers.erase(timers.begin());
      }
      if (!tasks.empty()) {
        Task t = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        t();
        t = nullptr;  // release captures outside the lock too
        lock.lock();
        continue;
      }
      // Reached only with an empty queue, so tasks queued before stop() still run, while timers
      // not yet due are dropped.
      if (stopping) break;
      if (timers.empty()) cv.wait(lock);
      else cv.wait_until(lock, timers.begin()->first);
    }
    timers.clear();
  }
};

EventLoop::EventLoop(std::string name) : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, name = std::move(name)] {
    // Linux allows 15 characters plus the terminator and rejects longer names.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    state->run();
  });
  std::lock_guard lock(state_->mutex);
  state_->thread_id = thread_.get_id();
}

EventLoop::~EventLoop() {
  stop();
  if (!thread_.joinable()) return;
  // A thread cannot join itself.
  if (std::this_thread::get_id() == thread_.get_id()) thread_.detach();
  else thread_.join();
}

bool EventLoop::post(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->tasks.push_back(std::move(task));
  }
  state_->cv.notify_one();
  return true;
}

bool EventLoop::post_at(Clock::time_point when, Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->timers.emplace(when, std::move(task));
  }
  state_->cv.notify_one();
  return true;
}

void EventLoop::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notify_one();
}

bool EventLoop::on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

}  // namespace kovalin::rtc
