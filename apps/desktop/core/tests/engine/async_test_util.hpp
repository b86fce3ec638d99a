#pragma once
// Helpers for driving coroutines deterministically on a single-threaded
// io_context from the test thread.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <memory>
#include <optional>

namespace kovalin::engine::testing {

// The result slot of a coroutine spawned with `spawn`.
template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool done() const { return value.has_value() || error; }
};

template <class T>
std::shared_ptr<Outcome<T>> spawn(boost::asio::io_context& io, boost::asio::awaitable<T> a,
                                  boost::asio::cancellation_signal* cancel = nullptr) {
  auto out = std::make_shared<Outcome<T>>();
  auto done = [out](std::exception_ptr e, T v) {
    if (e) out->error = e;
    else out->value.emplace(std::move(v));
  };
  if (cancel) {
    boost::asio::co_spawn(io, std::move(a), boost::asio::bind_cancellation_slot(cancel->slot(), done));
  } else {
    boost::asio::co_spawn(io, std::move(a), done);
  }
  return out;
}

// Runs every handler that is ready, without blocking.
inline void settle(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

}  // namespace kovalin::engine::testing
