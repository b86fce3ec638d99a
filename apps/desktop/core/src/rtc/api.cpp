#include "rtc/api.hpp"

#include "rtc/glib_context.hpp"
#include "rtc/peer_connection.hpp"

namespace kovalin::rtc {

Api::Api(Settings settings) : settings_(settings), glib_(GlibContext::acquire()) {}

std::shared_ptr<Api> Api::create(Settings settings) { return std::shared_ptr<Api>(new Api(settings)); }

Result<std::shared_ptr<PeerConnection>> Api::create_peer_connection(const Configuration& config) {
  return PeerConnection::create(shared_from_this(), config);
}

}  // namespace kovalin::rtc
