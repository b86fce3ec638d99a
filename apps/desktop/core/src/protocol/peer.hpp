#pragma once
// Peer description and ICE candidate records: small records carried inside
// larger JSON messages, so they convert to and from generic JSON values
// (nlohmann::json) rather than texts.
//
// Contract
//   - `write_peer_info` / `write_ice_candidate` build object values; written
//     with `write_generic` their keys come out in ascending byte order. An
//     absent optional candidate field is a null member, never left out.
//     Texts that are not valid UTF-8 are stored with U+FFFD in place of each
//     ill-formed sequence, so writing the value can never throw.
//   - `peer_info_from_value` / `ice_candidate_from_value` accept an object
//     (any key order, unknown keys ignored) or an array of exactly as many
//     elements as the record has fields, in declared order. PeerInfo: all
//     five members required strings. Candidate: `candidate` a required
//     string; `sdpMid` and `usernameFragment` absent, null or a string;
//     `sdpMLineIndex` absent, null or an integer 0..65535. Anything else is a
//     JsonError; the caller treats the containing message as malformed.
//     Contents are not judged here (id/key agreement and display cleaning
//     happen where the record is received).
//   - `collect_ice_servers` walks the "iceServers" member of a welcome
//     message through the session layer's per-element builder.
//   Pure functions, no locks, nothing throws (but std::bad_alloc).
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/strict_json.hpp"
#include "protocol/widths.hpp"

namespace kovalin::protocol {

struct PeerInfo {
  std::string deviceId;   // 32 lowercase hex digits
  std::string publicKey;  // Base64url of the 65-byte uncompressed P-256 key
  std::string name;       // shown after display-text cleaning
  std::string type;       // "desktop" from this program
  std::string os;         // "Linux" from this build

  bool operator==(const PeerInfo&) const = default;
};

struct RTCIceCandidateInit {
  std::string candidate;
  std::optional<std::string> sdpMid;
  std::optional<SdpMLineIndex> sdpMLineIndex;
  std::optional<std::string> usernameFragment;

  bool operator==(const RTCIceCandidateInit&) const = default;
};

nlohmann::json write_peer_info(const PeerInfo& peer);
nlohmann::json write_ice_candidate(const RTCIceCandidateInit& candidate);

JsonResult<PeerInfo> peer_info_from_value(nlohmann::json value);
JsonResult<RTCIceCandidateInit> ice_candidate_from_value(nlohmann::json value);

// The elements of `welcome`'s "iceServers" array, in order, each handed to
// `build` (one element -> std::optional<Server>); the servers it yields are
// kept in order. A missing or non-array "iceServers" gives an empty list.
template <class Build>
auto collect_ice_servers(const nlohmann::json& welcome, Build&& build) {
  using Server = typename std::invoke_result_t<Build&, const nlohmann::json&>::value_type;
  std::vector<Server> servers;
  if (!welcome.is_object()) return servers;
  auto it = welcome.find("iceServers");
  if (it == welcome.end() || !it->is_array()) return servers;
  for (const nlohmann::json& element : *it) {
    if (auto server = build(element)) servers.push_back(std::move(*server));
  }
  return servers;
}

}  // namespace kovalin::protocol
