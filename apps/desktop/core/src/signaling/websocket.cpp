/*
 * Judges the address first, and only then hands it to the plain or the TLS opener.
 */
#include "signaling/websocket.hpp"

#include "signaling/websocket_connection.hpp"
#include "validation/text.hpp"

namespace kovalin::signaling {

boost::asio::awaitable<Result<std::unique_ptr<WsConnection>>> WsConnection::connect(
    std::string address, std::shared_ptr<const Clock> clock, std::chrono::steady_clock::duration timeout) {
  auto url = validation::parse_secure_ws_url(address);
  if (!url) co_return fail(Errc::insecure_address);
  // Fixed once as a point in time, so that lookup, TCP, TLS and handshake share one timeout
  // instead of getting one each.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!url->secure()) {
    auto plain = co_await detail::open_plain(std::move(clock), std::move(*url), deadline);
    co_return plain;
  }
  auto secure = co_await detail::open_tls(std::move(clock), std::move(*url), deadline);
  co_return secure;
}

}  // namespace kovalin::signaling
