#pragma once
// `UnboundedQueue<T>`: a many-sender, one-receiver FIFO that never blocks a
// sender (the signaling outbound queue, a LAN link's outbound queue).
// `make_unbounded_queue<T>()` yields the pair of ends.
//
// - `QueueSender` is copyable; `send` yields false and drops the value once
//   the queue is closed. `is_closed` is true once the receiver closed the
//   queue or was destroyed.
// - `QueueReceiver` yields values in the order sent. When every sender is
//   gone (or the receiver called `close`), it drains what is queued and
//   then yields `RecvError::closed`.
//
// Locking: one internal mutex, never held across a wait. Safe from any
// thread; the receiver is used by one task at a time.
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/broadcast.hpp"  // RecvError
#include "runtime/notify.hpp"

namespace kovalin::engine {

template <class T>
class QueueSender;
template <class T>
class QueueReceiver;
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue();

namespace queue_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 0;
  bool closed = false;  // receiver closed or gone
  std::optional<Signal> signal;

  void wake() {
    if (signal) signal->notify_one();
  }
};
}  // namespace queue_detail

template <class T>
class QueueSender {
 public:
  QueueSender(const QueueSender& o) : shared_(o.shared_) { join(); }
  QueueSender(QueueSender&& o) noexcept = default;
  QueueSender& operator=(QueueSender o) noexcept {
    std::swap(shared_, o.shared_);
    return *this;
  }
  ~QueueSender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->wake();
  }

  bool send(T value) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return false;
    shared_->items.push_back(std::move(value));
    shared_->wake();
    return true;
  }
  bool is_closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
  }
  // True when both ends belong to the same queue.
  bool same_queue(const QueueSender& o) const { return shared_ == o.shared_; }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue<T>();
  explicit QueueSender(std::shared_ptr<queue_detail::Shared<T>> s) : shared_(std::move(s)) { join(); }
  void join() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  std::shared_ptr<queue_detail::Shared<T>> shared_;
};

template <class T>
class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    if (this != &o) {
      QueueReceiver gone(std::move(*this));
      shared_ = std::move(o.shared_);
    }
    return *this;
  }
  ~QueueReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->signal.reset();  // nobody waits any more; senders may outlive the runtime
  }

  boost::asio::awaitable<std::expected<T, RecvError>> recv() {
    assert_no_locks_held("a queue receive");
    auto r = co_await wait_polled(shared_->mutex, shared_->signal, [this] { return poll(); });
    if (!r) co_return std::unexpected(RecvError{RecvError::cancelled});
    co_return std::move(*r);
  }
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(shared_->mutex);
    if (auto r = poll()) return std::move(*r);
    return std::unexpected(RecvError{RecvError::empty});
  }
  // Refuses further sends; what is queued can still be received.
  void close() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }

 private:
  friend std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue<T>();
  explicit QueueReceiver(std::shared_ptr<queue_detail::Shared<T>> s) : shared_(std::move(s)) {}
  std::optional<std::expected<T, RecvError>> poll() {
    auto& sh = *shared_;
    if (!sh.items.empty()) {
      T v = std::move(sh.items.front());
      sh.items.pop_front();
      return v;
    }
    if (sh.senders == 0 || sh.closed) return std::unexpected(RecvError{RecvError::closed});
    return std::nullopt;
  }
  std::shared_ptr<queue_detail::Shared<T>> shared_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue() {
  auto shared = std::make_shared<queue_detail::Shared<T>>();
  return {QueueSender<T>(shared), QueueReceiver<T>(shared)};
}

}  // namespace kovalin::engine
