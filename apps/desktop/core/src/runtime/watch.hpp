#pragma once
// `Watch<T>`: a value with a version. The watch object is the sending end;
// `subscribe` makes receiving ends. Every `send`/`modify` advances the
// version once and wakes every waiting receiver; a receiver remembers the
// last version it has seen, so `changed` returns at once when the version
// moved since then, and several changes in a row wake it once.
//
// Locking: one internal mutex, held only to read or write the value and the
// version and to raise the receivers' signals; never across a wait. Safe
// from any thread; one receiving end is used by one task at a time.
// Destroying the watch closes it: waiting receivers return `closed`.
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/notify.hpp"

namespace kovalin::engine {

enum class WaitResult { changed, closed, cancelled };

template <class T>
class Watch {
  struct ReceiverState {
    std::uint64_t seen = 0;
    std::optional<Signal> signal;
  };
  struct Shared {
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    std::vector<ReceiverState*> receivers;

    void wake_all() { wake_receivers(receivers); }
  };

 public:
  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        leave();
        shared_ = std::move(o.shared_);
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Receiver() { leave(); }

    // Waits until the version moves past the last one seen, and marks the
    // new version seen.
    boost::asio::awaitable<WaitResult> changed() {
      assert_no_locks_held("a watch wait");
      auto r = co_await wait_polled(shared_->mutex, state_->signal, [this]() -> std::optional<WaitResult> {
        if (shared_->version != state_->seen) {
          state_->seen = shared_->version;
          return WaitResult::changed;
        }
        if (shared_->closed) return WaitResult::closed;
        return std::nullopt;
      });
      co_return r.value_or(WaitResult::cancelled);
    }

    // True when a change is waiting to be seen.
    bool has_changed() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->version != state_->seen;
    }
    // A copy of the current value; does not mark anything seen.
    T value() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->value;
    }
    // A copy of the current value, marking its version seen.
    T take() {
      std::lock_guard lock(shared_->mutex);
      state_->seen = shared_->version;
      return shared_->value;
    }

   private:
    friend class Watch;
    void leave() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      std::erase(shared_->receivers, state_.get());
    }
    explicit Receiver(std::shared_ptr<Shared> s) : shared_(std::move(s)), state_(std::make_unique<ReceiverState>()) {
      std::lock_guard lock(shared_->mutex);
      state_->seen = shared_->version;
      shared_->receivers.push_back(state_.get());
    }
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<ReceiverState> state_;
  };

  explicit Watch(T initial = T{}) : shared_(std::make_shared<Shared>()) { shared_->value = std::move(initial); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->wake_all();
  }

  void send(T value) {
    modify([&](T& v) { v = std::move(value); });
  }
  // Changes the value in place under the watch's lock, then advances the
  // version and wakes the receivers. `f` must be short and take no lock.
  template <class F>
  void modify(F&& f) {
    std::lock_guard lock(shared_->mutex);
    std::forward<F>(f)(shared_->value);
    ++shared_->version;
    shared_->wake_all();
  }
  // A receiving end that has seen the current version.
  Receiver subscribe() { return Receiver(shared_); }

  T value() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers.size();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kovalin::engine
