#pragma once
// What pairing needs of the program around it, and nothing more: the own
// identity, a view of presence, a sink for newly trusted devices, the
// events it raises and the runtime to run its search on. The engine
// implements it; the network side is `PairingTransport` (transport.hpp).
//
// Contract
//   - Every call is safe from any thread and is made with no pairing lock
//     held, so an implementation may take its own locks.
//   - `trust_paired_device` stores the device as trusted ("qr" or "code")
//     and cannot fail toward pairing (a failed save is the host's to log).
//   - `pairing_changed` marks the UI state changed; `pair_request` raises
//     the "pairRequest" notice with the peer's (cleaned) name.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/clock.hpp"
#include "identity/identity.hpp"
#include "protocol/peer.hpp"

namespace kovalin::pairing {

class PairingHost {
 public:
  virtual ~PairingHost() = default;

  // ---- identity
  virtual const identity::DeviceIdentity& identity() const = 0;
  virtual protocol::PeerInfo self_info() const = 0;
  // Where a pairing link begins: the start of the QR text.
  virtual std::string pairing_web_address() const = 0;

  // ---- presence view
  virtual std::vector<std::string> nearby_device_ids() const = 0;
  // The LAN is on and this device visible: a code of its own can be used.
  virtual bool lan_pairing_usable() const = 0;
  // Incoming transfers waiting for the user.
  virtual std::size_t pending_approvals() const = 0;

  // ---- trust sink
  virtual void trust_paired_device(const protocol::PeerInfo& peer, std::string_view verified) = 0;

  // ---- events
  virtual void pairing_changed() = 0;
  virtual void pair_request(std::string_view peer_name) = 0;

  // ---- runtime
  virtual const Clock& clock() const = 0;
  virtual boost::asio::any_io_executor executor() const = 0;
};

}  // namespace kovalin::pairing
