#pragma once
// An in-memory datagram link between two event loops, for the DTLS and SCTP
// tests: each datagram is copied and posted to the receiving loop, after a
// per-direction filter that may drop it or hold it back behind the next one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "rtc/event_loop.hpp"

namespace kovalin::rtc::test {

enum class Fate { Deliver, Drop, HoldBack };
// Decides the fate of the n-th datagram (0-based) of one direction.
using Filter = std::function<Fate(std::size_t index, std::span<const std::uint8_t> datagram)>;

class Direction {
 public:
  using Receiver = std::function<void(std::span<const std::uint8_t>)>;
  Direction(std::shared_ptr<EventLoop> to, Filter filter = {}) : to_(std::move(to)), filter_(std::move(filter)) {}
  void set_receiver(Receiver r) {
    std::lock_guard lock(mutex_);
    receiver_ = std::make_shared<Receiver>(std::move(r));
  }
  void clear_receiver() {
    std::lock_guard lock(mutex_);
    receiver_.reset();
  }
  void send(std::span<const std::uint8_t> datagram) {
    std::vector<std::uint8_t> copy(datagram.begin(), datagram.end());
    std::weak_ptr<Receiver> receiver;
    std::optional<std::vector<std::uint8_t>> held;
    {
      std::lock_guard lock(mutex_);
      Fate fate = filter_ ? filter_(count_++, datagram) : Fate::Deliver;
      if (fate == Fate::Drop) {
        ++dropped_;
        return;
      }
      if (fate == Fate::HoldBack && !held_) {
        ++held_back_;
        held_ = std::move(copy);
        return;
      }
      receiver = receiver_;
      held.swap(held_);
    }
    bytes_ += datagram.size();
    for (auto seen = largest_.load(); datagram.size() > seen && !largest_.compare_exchange_weak(seen, datagram.size());) {
    }
    deliver(receiver, std::move(copy));
    if (held) deliver(receiver, std::move(*held));
  }
  std::size_t dropped() const { return dropped_; }
  std::size_t held_back() const { return held_back_; }
  std::size_t largest() const { return largest_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  void deliver(std::weak_ptr<Receiver> receiver, std::vector<std::uint8_t> packet) {
    to_->post([receiver, packet = std::move(packet)] {
      if (auto r = receiver.lock()) (*r)(packet);
    });
  }
  std::shared_ptr<EventLoop> to_;
  Filter filter_;
  std::mutex mutex_;
  std::shared_ptr<Receiver> receiver_;
  std::optional<std::vector<std::uint8_t>> held_;
  std::size_t count_ = 0;
  std::atomic<std::size_t> dropped_{0};
  std::atomic<std::size_t> held_back_{0};
  std::atomic<std::size_t> largest_{0};
  std::atomic<std::uint64_t> bytes_{0};
};

// Runs `f` on `loop` and waits for it.
template <class F>
auto run_on(EventLoop& loop, F f) -> decltype(f()) {
  // Shared with the posted task: the loop may still be inside it when the
  // result is ready and this frame returns.
  auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
  auto result = task->get_future();
  loop.post([task] { (*task)(); });
  return result.get();
}

// A one-shot flag a callback sets and the test waits for. The waiter holds
// the lock to see it set, so it cannot destroy the flag while the setter is
// still inside set().
class Signal {
 public:
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
  }
  bool is_set() {
    std::lock_guard lock(mutex_);
    return set_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace kovalin::rtc::test
