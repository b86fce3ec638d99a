#pragma once
// `Broadcast<T>`: a bounded multi-receiver channel (the event bus). The
// broadcast object is the sending end; `subscribe` makes a receiving end
// that gets every value sent after the call, never earlier ones.
//
// Values live in a ring of `capacity` slots. A send with no receiving end
// drops the value. The sender never waits: a receiver that falls more than
// `capacity` values behind loses the oldest ones, and its next receive
// reports how many it missed (`RecvError::lagged`), then goes on with the
// oldest value still held. A slot is released once every receiver that
// was to read it has done so.
//
// Locking: one internal mutex over the ring and the receivers; never held
// across a wait. Safe from any thread; one receiving end is used by one task
// at a time. Destroying the broadcast closes it: receivers drain what is
// left, then get `RecvError::closed`.
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/notify.hpp"

namespace kovalin::engine {

struct RecvError {
  enum Kind { lagged, closed, cancelled, empty } kind;
  std::uint64_t missed = 0;  // for `lagged`
};

template <class T>
class Broadcast {
  struct Slot {
    std::optional<T> value;
    std::uint64_t pos = 0;
    std::size_t unread = 0;
  };
  struct ReceiverState {
    std::uint64_t next = 0;
    std::optional<Signal> signal;
  };
  struct Shared {
    explicit Shared(std::size_t cap) : slots(cap) {}
    std::mutex mutex;
    std::vector<Slot> slots;
    std::uint64_t tail = 0;
    bool closed = false;
    std::vector<ReceiverState*> receivers;

    std::uint64_t capacity() const { return slots.size(); }
    void wake_all() { wake_receivers(receivers); }
    // Under the mutex: the next result for `r`, or nothing when it has to wait.
    std::optional<std::expected<T, RecvError>> poll(ReceiverState& r) {
      if (tail - r.next > capacity()) {
        std::uint64_t oldest = tail - capacity();
        std::uint64_t missed = oldest - r.next;
        r.next = oldest;
        return std::unexpected(RecvError{RecvError::lagged, missed});
      }
      if (r.next < tail) {
        Slot& slot = slots[r.next % capacity()];
        ++r.next;
        T v = *slot.value;
        if (--slot.unread == 0) slot.value.reset();
        return v;
      }
      if (closed) return std::unexpected(RecvError{RecvError::closed});
      return std::nullopt;
    }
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

    // The next value, or lagged / closed / cancelled.
    boost::asio::awaitable<std::expected<T, RecvError>> recv() {
      assert_no_locks_held("a broadcast receive");
      auto r = co_await wait_polled(shared_->mutex, state_->signal, [this] { return shared_->poll(*state_); });
      if (!r) co_return std::unexpected(RecvError{RecvError::cancelled});
      co_return std::move(*r);
    }
    // Like recv, but `RecvError::empty` instead of waiting.
    std::expected<T, RecvError> try_recv() {
      std::lock_guard lock(shared_->mutex);
      if (auto r = shared_->poll(*state_)) return std::move(*r);
      return std::unexpected(RecvError{RecvError::empty});
    }

   private:
    friend class Broadcast;
    explicit Receiver(std::shared_ptr<Shared> s) : shared_(std::move(s)), state_(std::make_unique<ReceiverState>()) {
      std::lock_guard lock(shared_->mutex);
      state_->next = shared_->tail;
      shared_->receivers.push_back(state_.get());
    }
    void leave() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      auto& sh = *shared_;
      std::uint64_t from = std::max(state_->next, sh.tail > sh.capacity() ? sh.tail - sh.capacity() : 0);
      for (std::uint64_t p = from; p < sh.tail; ++p) {
        Slot& slot = sh.slots[p % sh.capacity()];
        if (slot.value && --slot.unread == 0) slot.value.reset();
      }
      std::erase(sh.receivers, state_.get());
    }
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<ReceiverState> state_;
  };

  explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>(capacity < 1 ? 1 : capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->wake_all();
  }

  // Sends to every current receiver; yields how many there were (0: dropped).
  std::size_t send(T value) {
    std::lock_guard lock(shared_->mutex);
    auto& sh = *shared_;
    if (sh.receivers.empty()) return 0;
    Slot& slot = sh.slots[sh.tail % sh.capacity()];
    slot.value = std::move(value);
    slot.pos = sh.tail;
    slot.unread = sh.receivers.size();
    ++sh.tail;
    sh.wake_all();
    return sh.receivers.size();
  }

  Receiver subscribe() { return Receiver(shared_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers.size();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kovalin::engine
