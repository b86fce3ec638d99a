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
  explicit PieceChannel(std::size_t capacity) : capacity_(capacity) {}

  // Blocking; false when the receiver is gone (the item is dropped).
  bool send(PieceItem item);
  // True while the receiver is there.
  bool receiver_alive() const;
  void close_sender();
  void close_receiver();

  // A buffer of `size` bytes, recycled when one is at hand.
  Piece buffer(std::size_t size);
  void recycle(Piece piece);

  boost::asio::awaitable<PieceItem> receive() {
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(PieceItem)>(
        [this](auto handler) { start_receive(std::move(handler)); }, boost::asio::use_awaitable);
  }

 private:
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
    // A shared_ptr keeps the handler copyable for std::function.
    auto holder = std::make_shared<Handler>(std::move(handler));
    waiter_ = [holder, ex](PieceItem item) mutable {
      boost::asio::post(ex, [holder, item = std::move(item)]() mutable { std::move (*holder)(std::move(item)); });
    };
  }

  std::optional<PieceItem> pop_locked();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable space_;
  std::deque<PieceItem> queue_;
  std::vector<Piece> spare_;
  std::function<void(PieceItem)> waiter_;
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
