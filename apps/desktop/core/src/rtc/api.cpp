/*
 * Builds the shared transport object and creates peer connections from it, passing each a shared
 * pointer to itself.
 */
#include "rtc/api.hpp"

#include "rtc/glib_context.hpp"
#include "rtc/peer_connection.hpp"

namespace kovalin::rtc {

Api::Api(Settings settings) : settings_(settings), glib_(GlibContext::acquire()) {}

std::shared_ptr<Api> Api::create(Settings settings) { return std::shared_ptr<Api>(new Api(settings)); }

std::shared_ptr<Api> Api::process_wide() {
  // The heap-held pointer is never deleted, so no static destructor drops its reference.
  static auto* instance = new std::shared_ptr<Api>(create());
  return *instance;
}

Result<std::shared_ptr<PeerConnection>> Api::create_peer_connection(const Configuration& config) {
  return PeerConnection::create(shared_from_this(), config);
}

boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>>> Api::async_create_peer_connection(
    Configuration config) {
  return PeerConnection::async_create(shared_from_this(), std::move(config));
}

}  // namespace kovalin::rtc
