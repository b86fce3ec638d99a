#pragma once
// The inbox of one transfer stream: a bounded many-sender, one-reader FIFO
// of decoded data-channel messages. `make_inbox(capacity)` yields the ends.
//
// - `InboxSender` is copyable; the session keeps one in its stream table and
//   the message handler takes a copy for each delivery. The inbox ends for
//   its reader once every sender is gone and what was queued is read.
//   `try_send` never waits: it moves the item in when there is room and
//   leaves it with the caller when the inbox is full. `send` waits for room,
//   or for the reader to go away (false: the item is dropped).
// - `Inbox` (the reading end) yields items in the order they were put.
//   `next` is nothing at the end, or when the wait was cancelled through the
//   awaiting coroutine's cancellation slot (`ended` tells which). Dropping the
//   reader wakes and fails every waiting sender.
//
// Locking: one internal mutex per inbox, a leaf, never held across a wait or
// while waking. Safe from any thread; the reader is used by one task at a time.
#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/notify.hpp"
#include "protocol/control.hpp"
#include "protocol/frame.hpp"

namespace kovalin::session {

// One decoded message of a stream: a `Control` (never an offer) or a chunk
// frame (data piece or digest).
using InboxItem = std::variant<protocol::Control, protocol::DecodedFrame>;

inline constexpr std::size_t kOutgoingInboxCapacity = 1024;
inline constexpr std::size_t kIncomingInboxCapacity = 64;

namespace inbox_detail {
template <class T>
struct Shared {
  explicit Shared(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool reader_gone = false;
  std::optional<engine::Signal> reader_signal;
  std::vector<engine::Notify*> room_waiters;

  // Under the mutex.
  void wake_senders() {
    for (auto* w : room_waiters) w->notify_one();
    room_waiters.clear();
  }
  void wake_reader() {
    if (reader_signal) reader_signal->notify_one();
  }
};
}  // namespace inbox_detail

template <class T>
class BasicInbox;

template <class T>
class BasicInboxSender {
 public:
  enum class Put { sent, full, closed };

  BasicInboxSender(const BasicInboxSender& o) : shared_(o.shared_) { join(); }
  BasicInboxSender(BasicInboxSender&& o) noexcept = default;
  BasicInboxSender& operator=(BasicInboxSender o) noexcept {
    std::swap(shared_, o.shared_);
    return *this;
  }
  ~BasicInboxSender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->wake_reader();
  }

  // Moves `item` in only on `Put::sent`.
  Put try_send(T& item) const {
    std::lock_guard lock(shared_->mutex);
    return put_locked(item);
  }

  boost::asio::awaitable<bool> send(T item) const {
    engine::assert_no_locks_held("an inbox send");
    auto shared = shared_;
    engine::Notify room;
    struct Leave {
      inbox_detail::Shared<T>& s;
      engine::Notify* n;
      ~Leave() {
        std::lock_guard lock(s.mutex);
        std::erase(s.room_waiters, n);
      }
    } leave{*shared, &room};
    for (;;) {
      {
        std::lock_guard lock(shared->mutex);
        switch (put_locked(item)) {
          case Put::sent: co_return true;
          case Put::closed: co_return false;
          case Put::full: break;
        }
        if (std::find(shared->room_waiters.begin(), shared->room_waiters.end(), &room) ==
            shared->room_waiters.end())
          shared->room_waiters.push_back(&room);
      }
      const bool woke = co_await room.wait();
      if (!woke) co_return false;
    }
  }

  bool is_closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->reader_gone;
  }
  std::size_t size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->items.size();
  }

 private:
  template <class U>
  friend std::pair<BasicInboxSender<U>, BasicInbox<U>> make_basic_inbox(std::size_t);
  explicit BasicInboxSender(std::shared_ptr<inbox_detail::Shared<T>> s) : shared_(std::move(s)) { join(); }
  void join() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  Put put_locked(T& item) const {
    auto& sh = *shared_;
    if (sh.reader_gone) return Put::closed;
    if (sh.items.size() >= sh.capacity) return Put::full;
    sh.items.push_back(std::move(item));
    sh.wake_reader();
    return Put::sent;
  }
  std::shared_ptr<inbox_detail::Shared<T>> shared_;
};

template <class T>
class BasicInbox {
 public:
  BasicInbox(BasicInbox&&) noexcept = default;
  BasicInbox& operator=(BasicInbox&& o) noexcept {
    if (this != &o) {
      BasicInbox gone(std::move(*this));
      shared_ = std::move(o.shared_);
    }
    return *this;
  }
  ~BasicInbox() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->reader_gone = true;
    shared_->items.clear();
    shared_->reader_signal.reset();
    shared_->wake_senders();
  }

  boost::asio::awaitable<std::optional<T>> next() {
    engine::assert_no_locks_held("an inbox read");
    auto r = co_await engine::wait_polled(shared_->mutex, shared_->reader_signal, [this] { return poll(); });
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
  }
  // An item when one is queued; nothing when empty or ended.
  std::optional<T> try_next() {
    std::lock_guard lock(shared_->mutex);
    auto r = poll();
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  // True once every sender is gone and nothing is left to read.
  bool ended() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->items.empty() && shared_->senders == 0;
  }
  std::size_t size() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->items.size();
  }
  std::size_t capacity() const { return shared_->capacity; }

 private:
  template <class U>
  friend std::pair<BasicInboxSender<U>, BasicInbox<U>> make_basic_inbox(std::size_t);
  explicit BasicInbox(std::shared_ptr<inbox_detail::Shared<T>> s) : shared_(std::move(s)) {}
  // Under the mutex: an item, the end (an empty optional inside), or nothing.
  std::optional<std::optional<T>> poll() {
    auto& sh = *shared_;
    if (!sh.items.empty()) {
      std::optional<T> v(std::move(sh.items.front()));
      sh.items.pop_front();
      sh.wake_senders();
      return v;
    }
    if (sh.senders == 0) return std::optional<T>();
    return std::nullopt;
  }
  std::shared_ptr<inbox_detail::Shared<T>> shared_;
};

template <class T>
std::pair<BasicInboxSender<T>, BasicInbox<T>> make_basic_inbox(std::size_t capacity) {
  auto shared = std::make_shared<inbox_detail::Shared<T>>(capacity);
  return {BasicInboxSender<T>(shared), BasicInbox<T>(shared)};
}

using InboxSender = BasicInboxSender<InboxItem>;
using Inbox = BasicInbox<InboxItem>;

inline std::pair<InboxSender, Inbox> make_inbox(std::size_t capacity) {
  return make_basic_inbox<InboxItem>(capacity);
}

}  // namespace kovalin::session
