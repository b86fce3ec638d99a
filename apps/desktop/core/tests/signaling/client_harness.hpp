/*
 * Connects a test to a signaling server and offers each protocol step as an awaitable that reports
 * failure as a Result. A client comes from open, which hands it sole ownership of the connection;
 * greet goes first on a fresh connection because it takes the next text message to be the
 * challenge, and send and next follow. Both greet and next read through read_within, so one time
 * limit rule covers them. run_to_end turns such a coroutine into a plain call that returns its
 * value or rethrows its exception.
 */
#pragma once
// Drives signaling connections from a test: coroutines run to the end on a
// one-thread io_context, reads give up after a time limit, and a greeted
// client is one that answered the challenge and got its reply.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.hpp"
#include "identity/identity.hpp"
#include "signaling/messages.hpp"
#include "signaling/websocket.hpp"

namespace kovalin::signaling::test {

namespace asio = boost::asio;

template <class T>
T run_to_end(asio::awaitable<T> body) {
  // The context and both result slots are locals captured by reference below. That holds because
  // run() returns only once no work is left, so the completion handler has finished before they
  // go.
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e, T v) {
    // With an exception set, v carries no result and is dropped, so exactly one of error and out
    // gets filled.
    if (e) error = e;
    else out.emplace(std::move(v));
  });
  io.run();
  // Must come before the dereference below, since out is empty whenever error is set.
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

inline identity::DeviceIdentity new_identity() {
  return identity::DeviceIdentity::from_key(identity::SigningKey::generate());
}

inline protocol::PeerInfo self_of(const identity::DeviceIdentity& id, const std::string& name) {
  return {id.id, id.public_key, name, "desktop", "Linux"};
}

// Tests compare this text exactly to tell a quiet connection from one that closed or failed.
inline constexpr std::string_view kNoMessage = "no message in time";

class TestClient {
 public:
  static asio::awaitable<Result<TestClient>> open(std::string url,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto ws = co_await WsConnection::connect(std::move(url), system_clock(), timeout);
    if (!ws) co_return fail(ws.error());
    co_return TestClient(std::move(*ws));
  }

  // The next text message, decoded; binary messages are skipped.
  asio::awaitable<Result<ServerMessage>> next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The limit applies to each read, not to the whole call: a binary frame after 4 s is skipped
    // and the next read gets a fresh 5 s.
    for (;;) {
      auto in = co_await read_within(limit);
      if (!in) co_return fail(in.error());
      if (!in->text) continue;
      auto decoded = decode_server_message(in->data);
      if (!decoded) co_return fail(protocol::to_error(decoded.error()));
      co_return *decoded;
    }
  }

  // The next frame as it came, or kNoMessage after `limit`.
  asio::awaitable<Result<Incoming>> read_within(std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The operator finishes with whichever side completes first and cancels the other, so a
    // timeout also ends the pending read. Index 0 is the read and 1 the timer; a read that ends in
    // an error Result still counts as index 0, and its own error is passed on.
    auto first = co_await (ws_->read() || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return fail(Error(std::string(kNoMessage)));
    co_return std::get<0>(std::move(first));
  }

  asio::awaitable<Status> send(ClientMessage message) {
    auto sent = co_await ws_->write_text(write_client_message(message));
    co_return sent;
  }

  // Challenge, hello, and the server's answer to it.
  asio::awaitable<Result<ServerMessage>> greet(const identity::DeviceIdentity& id, const std::string& name) {
    auto challenge = co_await next();
    if (!challenge) co_return fail(challenge.error());
    if (!std::holds_alternative<Challenge>(*challenge)) co_return fail(Error("no challenge first"));
    // The hello signs the nonce just received, so it cannot be prepared before the challenge has
    // been read.
    auto sent = co_await send(answer_challenge(id, self_of(id, name), std::get<Challenge>(*challenge).nonce));
    if (!sent) co_return fail(sent.error());
    // Any decoded message counts as success here, a ServerError included, so callers have to check
    // for Welcome themselves.
    auto reply = co_await next();
    co_return reply;
  }

  WsConnection& ws() { return *ws_; }

 private:
  // Private so that a client can be made only through open, after the connection has succeeded.
  explicit TestClient(std::unique_ptr<WsConnection> ws) : ws_(std::move(ws)) {}
  std::unique_ptr<WsConnection> ws_;
};

}  // namespace kovalin::signaling::test
