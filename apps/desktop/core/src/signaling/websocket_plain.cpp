/*
 * Instantiates the connection template for the unencrypted stream, with a null TLS context because
 * that kind does not read one.
 */
#include "signaling/websocket_connection.hpp"

namespace kovalin::signaling::detail {

asio::awaitable<Result<std::unique_ptr<WsConnection>>> open_plain(std::shared_ptr<const Clock> clock,
                                                                 validation::WsUrl url, SteadyTime deadline) {
  auto opened = co_await open_connection<PlainStream>(std::move(clock), nullptr, std::move(url), deadline);
  co_return opened;
}

}  // namespace kovalin::signaling::detail
