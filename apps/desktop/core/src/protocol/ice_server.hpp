#pragma once
// ICE server entries as the signaling server hands them out in "welcome".
//
// Contract
//   - `build_ice_server` reads one element of the "iceServers" array: an
//     object whose "urls" is a text or an array (non-text elements skipped);
//     "username" and "credential" are kept when they are texts, else empty.
//     An element that is not an object, or left without a usable URL, gives
//     nothing: a hostile or newer server can never make the list hold an
//     entry the WebRTC stack would choke on.
//   - `drop_unsupported_ice_urls` keeps only relays over UDP: it removes
//     URLs beginning with "turns:" and URLs containing "transport=tcp"
//     anywhere (exact, case-sensitive bytes), order kept.
//   Pure functions, no locks, nothing throws (but std::bad_alloc).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kovalin::protocol {

struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;

  bool operator==(const IceServer&) const = default;
};

std::optional<IceServer> build_ice_server(const nlohmann::json& element);
std::vector<std::string> drop_unsupported_ice_urls(std::vector<std::string> urls);

}  // namespace kovalin::protocol
