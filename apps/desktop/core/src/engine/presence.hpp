#pragma once
// Records of the engine's presence parts whose inner working belongs to the
// LAN and signaling code: only what the engine's own operations read or
// change is here. Sessions are the session module's (session/session.hpp).
#include <chrono>
#include <optional>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "pairing/transport.hpp"
#include "runtime/queue.hpp"
#include "runtime/watch.hpp"
#include "protocol/ice_server.hpp"

namespace kovalin::engine {

// A device found on the LAN, texts as announced after display-text cleaning.
struct NearbyPeer {
  std::string id;
  std::string name;
  std::string type;
  std::string os;
  std::vector<std::string> addresses;  // "host:port"
  std::int64_t seen_at = 0;
  std::string service = {};  // the mDNS name it was resolved under; removal goes by it
};

// One live LAN link as the route map and the pairing service hold it: the
// sending end of the link's outbound queue, which closes when the link
// ends. Two handles name the same link exactly when they point to the same
// object.
class LanLinkQueue final : public pairing::LanLink {
 public:
  explicit LanLinkQueue(QueueSender<std::string> tx) : tx_(std::move(tx)) {}
  void send(std::string text) override { (void)tx_.send(std::move(text)); }
  // False (text dropped) once the link has ended.
  bool push(std::string text) const { return tx_.send(std::move(text)); }
  bool is_closed() const { return tx_.is_closed(); }

 private:
  QueueSender<std::string> tx_;
};

using LanRoute = std::shared_ptr<LanLinkQueue>;
using LanRouteMap = std::unordered_map<std::string, LanRoute>;

// What the LAN route code keeps per device it dials: whether a dial runs
// (others wait on `done`, advanced when it ends) and which addresses failed
// last, and when.
struct LanDialEntry {
  bool busy = false;
  std::shared_ptr<Watch<std::uint64_t>> done = std::make_shared<Watch<std::uint64_t>>(0);
  std::optional<std::chrono::steady_clock::time_point> failed_at;
  std::vector<std::string> failed_addresses;
};
using LanDialMap = std::unordered_map<std::string, LanDialEntry>;

// One ICE server the signaling server handed out.
using IceServer = protocol::IceServer;

}  // namespace kovalin::engine
