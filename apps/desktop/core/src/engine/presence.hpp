#pragma once
// Records of the engine's presence parts whose inner working belongs to the
// LAN and signaling code: only what the engine's own operations read or
// change is here. Sessions are the session module's (session/session.hpp).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/queue.hpp"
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
};

// Outbound text messages of one live LAN link.
using LanRoute = QueueSender<std::string>;
using LanRouteMap = std::unordered_map<std::string, LanRoute>;

// One ICE server the signaling server handed out.
using IceServer = protocol::IceServer;

}  // namespace kovalin::engine
