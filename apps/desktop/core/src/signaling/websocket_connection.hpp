/*
 * Drives one WebSocket client connection from name lookup to close, over a plain or a TLS stream.
 * `open_connection` builds a `Connection` on the calling coroutine's executor and runs `open`,
 * which resolves, connects, does TLS where the stream has it and shakes hands, stopping at the
 * first failure. Only a connection that got through all of this is handed out, and `read`,
 * `write_text` and `close` then work on its stream. Failed operations yield error codes, which
 * become `Error` values.
 */
#pragma once
// Inside the WebSocket client: the connection template both stream kinds
// share. The plain and the TLS kind are built in translation units of their
// own (websocket_plain.cpp, websocket_tls.cpp): Beast's coroutine
// instantiations are heavy enough that one unit for both strained the
// sanitizer builds.
#include <openssl/ssl.h>

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "signaling/websocket.hpp"
#include "validation/text.hpp"

namespace kovalin::signaling::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beast::error_code;
using SteadyTime = std::chrono::steady_clock::time_point;

// Makes an awaited operation yield its error code in a tuple instead of throwing it.
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
inline constexpr std::chrono::seconds kCloseTimeout{5};

using PlainStream = websocket::stream<beast::tcp_stream>;
// asio's TLS stream rather than Beast's wrapper: with the wrapper, clang finds
// two equally good teardown overloads in Boost 1.81.
using TlsStream = websocket::stream<ssl::stream<beast::tcp_stream>>;

// An expired tcp_stream reports Beast's timeout, but a lookup cancelled by its timer reports
// operation_aborted, which counts as a timeout only once the deadline has passed.
inline bool timed_out(const error_code& ec, SteadyTime deadline) {
  return ec == beast::error::timeout ||
         (ec == asio::error::operation_aborted && std::chrono::steady_clock::now() >= deadline);
}

inline Error step_error(std::string_view step, const error_code& ec, SteadyTime deadline) {
  if (timed_out(ec, deadline)) return Error(Errc::timed_out);
  return Error::message(step, ec.message());
}

// TLS parts the template calls (websocket_tls.cpp).
Status bind_server_name(SSL* ssl, const validation::WsUrl& url);
Error tls_error(SSL* ssl, const error_code& ec, SteadyTime deadline);

template <class Stream>
class Connection final : public WsConnection {
  static constexpr bool kSecure = std::is_same_v<Stream, TlsStream>;

 public:
  Connection(std::shared_ptr<const Clock> clock, const asio::any_io_executor& ex,
             std::unique_ptr<ssl::context> tls)
      : WsConnection(std::move(clock)), tls_(std::move(tls)), ws_(make_stream(ex, tls_.get())) {}

  // Must succeed before `read` or `write_text` is used. `url` is held by reference across the
  // awaits, so it must live until this coroutine ends.
  asio::awaitable<Status> open(const validation::WsUrl& url, SteadyTime deadline) {
    auto endpoints = co_await resolve(url, deadline);
    if (!endpoints) co_return fail(endpoints.error());

    auto& tcp_layer = beast::get_lowest_layer(ws_);
    tcp_layer.expires_at(deadline);  // covers TCP, TLS and the handshake together
    auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(*endpoints, kTuple);
    (void)endpoint;
    if (connect_ec) co_return fail(step_error("connect", connect_ec, deadline));

    if constexpr (kSecure) {
      SSL* ssl = ws_.next_layer().native_handle();
      // Has to come before the TLS handshake, which sends the server name and checks the
      // certificate against it.
      auto named = bind_server_name(ssl, url);
      if (!named) co_return named;
      auto [tls_ec] = co_await ws_.next_layer().async_handshake(ssl::stream_base::client, kTuple);
      if (tls_ec) co_return fail(tls_error(ssl, tls_ec, deadline));
    }

    // Control frames are handled inside a pending read and are not returned by it, so without this
    // callback a ping or pong would not count as received.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { mark_received(); });
    auto [handshake_ec] = co_await ws_.async_handshake(url.authority(), url.path, kTuple);
    if (handshake_ec) co_return fail(step_error("handshake", handshake_ec, deadline));
    // The deadline would otherwise stay armed and end later reads and writes with a timeout.
    tcp_layer.expires_never();
    mark_received();
    co_return Status{};
  }

  asio::awaitable<Result<Incoming>> read() override {
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws_.async_read(buffer, kTuple);
    (void)size;
    // A byte stream that ends without a close frame is reported as closed too.
    if (ec == websocket::error::closed || ec == asio::error::eof) co_return fail(Errc::closed);
    if (ec) co_return fail(Error::message("read", ec.message()));
    mark_received();
    co_return Incoming{ws_.got_text(), beast::buffers_to_string(buffer.data())};
  }

  // The text is taken by value so that it stays in the coroutine frame until the write is done;
  // asio::buffer only points at it.
  asio::awaitable<Status> write_text(std::string text) override {
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), kTuple);
    (void)size;
    if (ec) co_return fail(Error::message("write", ec.message()));
    co_return Status{};
  }

  asio::awaitable<void> close() override {
    if (!ws_.is_open()) co_return;
    // Arms the limit again that `open` switched off, so a server that does not answer the close
    // frame cannot hold the caller up.
    beast::get_lowest_layer(ws_).expires_after(kCloseTimeout);
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, kTuple);
    (void)ec;  // the connection is over either way
  }

 private:
  // The compile-time branch keeps the plain kind from dereferencing `tls`, which is null there.
  static Stream make_stream(const asio::any_io_executor& ex, ssl::context* tls) {
    if constexpr (kSecure) return Stream(ex, *tls);
    else return Stream(ex);
  }

  // The resolver has no per-operation cancellation: a timer cancels it.
  asio::awaitable<Result<tcp::resolver::results_type>> resolve(const validation::WsUrl& url,
                                                               SteadyTime deadline) {
    // Shared so that the timer's handler, which may run after this coroutine has ended, finds
    // either a live resolver or nothing through its weak pointer.
    auto resolver = std::make_shared<tcp::resolver>(ws_.get_executor());
    asio::steady_timer timer(ws_.get_executor(), deadline);
    timer.async_wait([weak = std::weak_ptr<tcp::resolver>(resolver)](const error_code& ec) {
      if (ec) return;
      if (auto r = weak.lock()) r->cancel();
    });
    auto [ec, results] = co_await resolver->async_resolve(url.host, std::to_string(url.port), kTuple);
    // The lookup is over, so the pending wait is aborted; its handler sees an error code and
    // leaves the resolver alone.
    timer.cancel();
    if (ec) co_return fail(step_error("resolve", ec, deadline));
    co_return results;
  }

  // Declared before `ws_` because make_stream reads it while `ws_` is built, and because members
  // are destroyed in reverse order.
  std::unique_ptr<ssl::context> tls_;  // outlives the stream that uses it
  Stream ws_;
};

template <class Stream>
asio::awaitable<Result<std::unique_ptr<WsConnection>>> open_connection(std::shared_ptr<const Clock> clock,
                                                                       std::unique_ptr<ssl::context> tls,
                                                                       validation::WsUrl url,
                                                                       SteadyTime deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto connection = std::make_unique<Connection<Stream>>(std::move(clock), ex, std::move(tls));
  // `url` lives in this coroutine's frame, which keeps the reference valid. On failure the
  // connection is destroyed on return, and its socket with it.
  auto opened = co_await connection->open(url, deadline);
  if (!opened) co_return fail(std::move(opened.error()));
  co_return std::unique_ptr<WsConnection>(std::move(connection));
}

// One per stream kind, each in its own unit.
boost::asio::awaitable<Result<std::unique_ptr<WsConnection>>> open_plain(std::shared_ptr<const Clock> clock,
                                                                        validation::WsUrl url, SteadyTime deadline);
boost::asio::awaitable<Result<std::unique_ptr<WsConnection>>> open_tls(std::shared_ptr<const Clock> clock,
                                                                      validation::WsUrl url, SteadyTime deadline);

}  // namespace kovalin::signaling::detail
