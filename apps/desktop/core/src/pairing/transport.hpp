#pragma once
// What pairing needs of the network: the send side of one LAN link, the
// signaling server's outbound queue and a way to get a LAN link to a nearby
// device. The LAN and signaling code implement these for real; tests
// deliver between engines in one process.
//
// Contract
//   - `LanLink::send` pushes one text message onto the link's outbound
//     queue and never blocks; once the link has ended the text is dropped
//     without error. A link is one object: two handles name the same link
//     exactly when they point to the same `LanLink`.
//   - `queue_signaling_message` hands a JSON object to the signaling
//     connection; false (and the message dropped) when no connection is up.
//     Pairing never names a recipient: a relayed step carries its "to".
//   - `lan_route_to_peer` yields the live link of a device, or one newly
//     opened to its LAN addresses, or null. A returned link's replies reach
//     `handle_pairing` with that same handle.
//   All three are safe from any thread and are called with no engine lock
//   held.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace kovalin::pairing {

class LanLink {
 public:
  virtual ~LanLink() = default;
  virtual void send(std::string text) = 0;
};

using LinkHandle = std::shared_ptr<LanLink>;

class PairingTransport {
 public:
  virtual ~PairingTransport() = default;
  virtual bool queue_signaling_message(nlohmann::json message) = 0;
  virtual boost::asio::awaitable<LinkHandle> lan_route_to_peer(std::string device_id) = 0;
};

}  // namespace kovalin::pairing
