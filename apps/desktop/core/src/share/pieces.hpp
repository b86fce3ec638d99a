#pragma once
// The bounded hand-over between a producer on the blocking pool (file
// reader, ZIP writer) and the connection coroutine that sends its pieces.
//
// Contract
//   - At most `capacity` items wait. `send` blocks the producer's thread
//     while the channel is full and returns false at once when the receiving
//     end is gone, so a producer never outlives interest in its output by
//     more than one hand-over.
//   - The receiver awaits `receive` on its coroutine; it yields a piece, an
//     error (the producer's final item) or the end (the sending end closed
//     with nothing left). Only one receive may wait at a time.
//   - Either end closes by `close_sender` / `close_receiver`; the handles
//     below do it on destruction. Pieces that come back through `recycle`
//     are reused by `buffer`, so a long stream allocates a few buffers only.
//   - One mutex guards the queue; it is never held while a handler runs.
//   - The producer's thread never copies or drops the receiver's executor
//     (a strand): the hand-over goes through `io`, the runtime's plain
//     executor, and the receiver's executor is touched only on the runtime.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kovalin::share {

using Piece = std::vector<std::uint8_t>;

struct PieceError {
  std::string text;
};
struct PieceEnd {};
using PieceItem = std::variant<Piece, PieceError, PieceEnd>;

class PieceChannel {
 public:
  PieceChannel(std::size_t capacity, boost::asio::any_io_executor io) : capacity_(capacity), io_(std::move(io)) {}

  // Blocking; false when the receiver is gone (the item is dropped).
  bool send(PieceItem item);
  // True while the receiver is there.
  bool receiver_alive() const;
  void close_sender();
  void close_receiver();

  // The next queued piece when one waits right now (not an error or the
  // end: those come through `receive`, in order).
  std::optional<Piece> try_take_piece();

  // A buffer of `size` bytes, recycled when one is at hand.
  Piece buffer(std::size_t size);
  void recycle(Piece piece);

  boost::asio::awaitable<PieceItem> receive() {
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(PieceItem)>(
        [this](auto handler) { start_receive(std::move(handler)); }, boost::asio::use_awaitable);
  }

 private:
  struct Waiter {
    virtual ~Waiter() = default;
    // On a runtime thread: resumes the receiver on its own executor.
    virtual void complete(PieceItem item) = 0;
  };
  template <class Handler>
  struct WaiterFor final : Waiter {
    WaiterFor(Handler h, boost::asio::associated_executor_t<Handler> e) : handler(std::move(h)), ex(std::move(e)) {}
    void complete(PieceItem item) override {
      auto target = ex;
      boost::asio::post(target, [h = std::move(handler), item = std::move(item)]() mutable { std::move(h)(std::move(item)); });
    }
    Handler handler;
    boost::asio::associated_executor_t<Handler> ex;
  };

  template <class Handler>
  void start_receive(Handler handler) {
    auto ex = boost::asio::get_associated_executor(handler);
    std::unique_lock lock(mutex_);
    if (auto item = pop_locked()) {
      lock.unlock();
      space_.notify_one();
      boost::asio::post(ex, [h = std::move(handler), item = std::move(*item)]() mutable { std::move(h)(std::move(item)); });
      return;
    }
    waiter_ = std::make_unique<WaiterFor<Handler>>(std::move(handler), std::move(ex));
  }

  // Called without the lock, on any thread.
  void hand_over(std::unique_ptr<Waiter> waiter, PieceItem item);

  std::optional<PieceItem> pop_locked();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable space_;
  std::deque<PieceItem> queue_;
  std::vector<Piece> spare_;
  const boost::asio::any_io_executor io_;
  std::unique_ptr<Waiter> waiter_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The producer's end: closes the sending side when dropped.
class PieceSender {
 public:
  explicit PieceSender(std::shared_ptr<PieceChannel> ch) : ch_(std::move(ch)) {}
  PieceSender(PieceSender&&) = default;
  PieceSender& operator=(PieceSender&&) = default;
  ~PieceSender() {
    if (ch_) ch_->close_sender();
  }
  PieceChannel& operator*() const { return *ch_; }
  PieceChannel* operator->() const { return ch_.get(); }

 private:
  std::shared_ptr<PieceChannel> ch_;
};

// The body's end: closes the receiving side when dropped.
class PieceReceiver {
 public:
  explicit PieceReceiver(std::shared_ptr<PieceChannel> ch) : ch_(std::move(ch)) {}
  PieceReceiver(PieceReceiver&&) = default;
  PieceReceiver& operator=(PieceReceiver&&) = default;
  ~PieceReceiver() {
    if (ch_) ch_->close_receiver();
  }
  PieceChannel& operator*() const { return *ch_; }
  PieceChannel* operator->() const { return ch_.get(); }

 private:
  std::shared_ptr<PieceChannel> ch_;
};

}  // namespace kovalin::share
