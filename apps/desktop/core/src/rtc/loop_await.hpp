#pragma once
// Awaiting work that must run on an EventLoop, from an Asio coroutine, without
// blocking the coroutine's thread: the work is posted to the loop and the
// coroutine resumes on its own executor (a strand stays on its strand) with
// the work's result. Internal to rtc; the public forms are the async_…
// methods of PeerConnection and Api.
//
// Completes exactly once: with the work's result (or its exception), or with
// `if_stopped` when the loop has stopped and will not run it. While pending it
// holds work on the coroutine's executor, so the io_context does not run out
// of work under it; that context must not be destroyed meanwhile.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "rtc/event_loop.hpp"

namespace kovalin::rtc::detail {

// What an await of R carries internally (void has no value).
template <class R>
using LoopValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class Handler, class R>
class LoopOp {
 public:
  using Value = LoopValue<R>;

  LoopOp(Handler handler, Value if_stopped)
      : work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
        handler_(std::move(handler)),
        if_stopped_(std::move(if_stopped)) {}
  LoopOp(const LoopOp&) = delete;
  LoopOp& operator=(const LoopOp&) = delete;
  // Dropped unrun (the loop stopped with the task queued): still completes.
  ~LoopOp() {
    if (handler_) complete(nullptr, std::move(if_stopped_));
  }

  template <class F>
  void run(F& fn) {
    std::exception_ptr error;
    std::optional<Value> value;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        value.emplace();
      } else {
        value.emplace(fn());
      }
    } catch (...) {
      error = std::current_exception();
    }
    complete(error, value ? std::move(*value) : std::move(if_stopped_));
  }

  void complete_stopped() { complete(nullptr, std::move(if_stopped_)); }

 private:
  void complete(std::exception_ptr error, [[maybe_unused]] Value value) {
    if (!handler_) return;
    auto executor = work_.get_executor();
    if constexpr (std::is_void_v<R>) {
      boost::asio::post(executor, [handler = std::move(*handler_), error]() mutable { std::move(handler)(error); });
    } else {
      boost::asio::post(executor, [handler = std::move(*handler_), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    }
    handler_.reset();
    work_.reset();
  }

  boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
  std::optional<Handler> handler_;
  Value if_stopped_;
};

template <class R>
struct LoopSignatureOf {
  using type = void(std::exception_ptr, R);
};
template <>
struct LoopSignatureOf<void> {
  using type = void(std::exception_ptr);
};
template <class R>
using LoopSignature = typename LoopSignatureOf<R>::type;

// `fn` runs on `loop` (never inline, also not when called there); its result
// of type R completes the await. `if_stopped` is what the await yields when
// the loop no longer runs tasks.
template <class R, class F>
boost::asio::awaitable<R> await_on_loop(std::shared_ptr<EventLoop> loop, F fn,
                                        LoopValue<R> if_stopped) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, LoopSignature<R>>(
      [loop = std::move(loop)](auto handler, F fn, auto if_stopped) {
        using Op = LoopOp<decltype(handler), R>;
        auto op = std::make_shared<Op>(std::move(handler), std::move(if_stopped));
        auto fn_ptr = std::make_shared<F>(std::move(fn));
        if (!loop->post([op, fn_ptr] { op->run(*fn_ptr); })) op->complete_stopped();
      },
      boost::asio::use_awaitable, std::move(fn), std::move(if_stopped));
}

}  // namespace kovalin::rtc::detail
