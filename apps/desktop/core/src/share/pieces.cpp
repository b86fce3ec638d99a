/*
 * Moves items from a blocking producer to a coroutine, either through the queue or straight to a
 * parked receive. A receive parks only when the queue is empty, so a direct hand-over cannot
 * overtake queued items. Completions are posted after the mutex is released.
 */
#include "share/pieces.hpp"

namespace kovalin::share {

std::optional<PieceItem> PieceChannel::pop_locked() {
  if (!queue_.empty()) {
    PieceItem item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }
  // Looked at after the queue, so items sent before the close still come out first.
  if (sender_closed_) return PieceItem{PieceEnd{}};
  return std::nullopt;
}

void PieceChannel::hand_over(std::unique_ptr<Waiter> waiter, PieceItem item) {
  boost::asio::post(io_, [w = std::move(waiter), item = std::move(item)]() mutable { w->complete(std::move(item)); });
}

bool PieceChannel::send(PieceItem item) {
  std::unique_ptr<Waiter> waiter;
  {
    std::unique_lock lock(mutex_);
    // The capacity must be above zero, or this wait would end only when the receiver closes.
    space_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
    if (receiver_closed_) return false;
    if (waiter_) {
      waiter = std::move(waiter_);
    } else {
      queue_.push_back(std::move(item));
      return true;
    }
  }
  hand_over(std::move(waiter), std::move(item));
  return true;
}

std::optional<Piece> PieceChannel::try_take_piece() {
  std::optional<Piece> out;
  {
    std::lock_guard lock(mutex_);
    // An error or end stays at the front for `receive` to deliver.
    if (queue_.empty() || !std::holds_alternative<Piece>(queue_.front())) return std::nullopt;
    out.emplace(std::get<Piece>(std::move(queue_.front())));
    queue_.pop_front();
  }
  space_.notify_one();
  return out;
}

bool PieceChannel::receiver_alive() const {
  std::lock_guard lock(mutex_);
  return !receiver_closed_;
}

void PieceChannel::close_sender() {
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    if (queue_.empty()) waiter = std::move(waiter_);
  }
  if (waiter) hand_over(std::move(waiter), PieceEnd{});
}

void PieceChannel::close_receiver() {
  std::deque<PieceItem> dropped;
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    // Swapped into locals that outlive the lock, so the pieces are freed after the mutex is
    // released.
    dropped.swap(queue_);
    spare_.clear();
    waiter = std::move(waiter_);
  }
  space_.notify_all();
}

Piece PieceChannel::buffer(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      Piece p = std::move(spare_.back());
      spare_.pop_back();
      // A recycled piece keeps its old bytes, so the caller must overwrite all that it sends.
      p.resize(size);
      return p;
    }
  }
  return Piece(size);
}

void PieceChannel::recycle(Piece piece) {
  std::lock_guard lock(mutex_);
  // With a capacity of 4, at most 6 spares are kept; further pieces are freed.
  if (!receiver_closed_ && spare_.size() < capacity_ + 2) spare_.push_back(std::move(piece));
}

}  // namespace kovalin::share
