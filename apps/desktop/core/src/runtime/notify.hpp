#pragma once
// Wake-up primitives on Asio.
//
// `Notify`: a one-permit notification shared by many. `notify_one` wakes
// one waiting coroutine (the longest waiting), or, when none waits, leaves
// one permit so that the next `wait` returns at once; permits do not add up.
//
// `Signal`: the wake-up of one waiter, the same type; the channel types
// give each receiver one.
//
// Both are safe from any thread and need no executor of their own: each
// wait parks on a one-slot channel that lives in the waiting coroutine's
// frame, so a pending wait belongs to that coroutine's io_context, and the
// Notify may outlive it. A wait yields false when it was cancelled through
// the awaiting coroutine's cancellation slot; no permit is taken then (one
// that raced with the cancellation is passed on). No engine lock may be held
// across a wait (checked in debug builds).
//
// (Asio 1.81's buffered channel loses its buffer slot after a cancelled
// receive, so a permit can't simply live in a long-lived channel.)
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/lock_rank.hpp"

namespace kovalin::engine {

class Notify {
  using Park = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  struct State {
    std::mutex mutex;
    bool permit = false;
    std::vector<Park*> waiters;  // oldest first
  };

 public:
  Notify() : state_(std::make_shared<State>()) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one() { hand_permit(*state_); }

  boost::asio::awaitable<bool> wait() {
    assert_no_locks_held("a notify wait");
    auto state = state_;  // the frame keeps the state alive
    Park park(co_await boost::asio::this_coro::executor, 1);
    {
      std::lock_guard lock(state->mutex);
      if (state->permit) {
        state->permit = false;
        co_return true;
      }
      state->waiters.push_back(&park);
    }
    // Removes the waiter even when the frame is destroyed while suspended.
    struct Leave {
      State& s;
      Park* p;
      bool* handed;
      ~Leave() {
        std::lock_guard lock(s.mutex);
        auto it = std::find(s.waiters.begin(), s.waiters.end(), p);
        if (it != s.waiters.end()) {
          s.waiters.erase(it);
        } else if (handed) {
          *handed = true;
        }
      }
    };
    bool handed = false;
    {
      Leave leave{*state, &park, &handed};
      auto [ec] = co_await park.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (!ec) {
        leave.handed = nullptr;
        co_return true;
      }
    }
    // Cancelled; a permit handed to us in the meantime goes to the next one.
    if (handed) hand_permit(*state);
    co_return false;
  }

 private:
  static void hand_permit(State& s) {
    std::lock_guard lock(s.mutex);
    if (s.waiters.empty()) {
      s.permit = true;
      return;
    }
    Park* p = s.waiters.front();
    s.waiters.erase(s.waiters.begin());
    p->try_send(boost::system::error_code{});
  }

  std::shared_ptr<State> state_;
};

using Signal = Notify;

// The receive loop of the channel types. `poll()`, run under `mutex`, gives
// the receiver's result, or nothing while it has to wait on `signal`, which
// is made on its first wait (senders wake only receivers that have one).
// Nothing when the wait was cancelled; no result is taken then.
template <class Poll>
auto wait_polled(std::mutex& mutex, std::optional<Signal>& signal, Poll poll)
    -> boost::asio::awaitable<decltype(poll())> {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (auto r = poll()) co_return std::move(r);
      if (!signal) signal.emplace();
    }
    if (!co_await signal->wait()) co_return decltype(poll())();
  }
}

// Under the channel's mutex: wakes every receiver that waits or has waited.
template <class Receiver>
void wake_receivers(const std::vector<Receiver*>& receivers) {
  for (auto* r : receivers) {
    if (r->signal) r->signal->notify_one();
  }
}

}  // namespace kovalin::engine
