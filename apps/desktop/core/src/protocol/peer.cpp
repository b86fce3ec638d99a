/*
 * Converts PeerInfo and RTCIceCandidateInit to JSON values and back. The writers fill a plain json
 * object; the readers wrap the given json in a JsonDocument and bind its members by index, so the
 * field arrays set both the names and the array positions. Optional members without a value are
 * written as null, and a reader returns the first error it meets instead of a partial result.
 */
#include "protocol/peer.hpp"

#include <array>
#include <utility>

#include "validation/text.hpp"

namespace kovalin::protocol {

namespace {

using json = nlohmann::json;

// nlohmann's dump() throws on ill-formed UTF-8 by default, so texts are repaired before they enter
// a json value.
json text_value(std::string_view text) { return json(validation::to_valid_utf8(text)); }

json optional_text(const std::optional<std::string>& text) {
  return text ? text_value(*text) : json(nullptr);
}

// Takes the lookup result itself, so a missing member and a non-text one leave through the same
// error path.
JsonResult<std::string> required_text(JsonResult<JsonValue> member) {
  if (!member) return std::unexpected(std::move(member.error()));
  auto text = read_string(*member);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

// Three outcomes: an absent member is a success holding nothing, a text is a success holding it,
// and a member that is no text is an error. Callers must test the outer result before looking at
// the inner optional.
JsonResult<std::optional<std::string>> optional_text(std::optional<JsonValue> member) {
  if (!member) return std::optional<std::string>{};
  auto text = read_string(*member);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::string(*text));
}

// The readers address members by these positions, so a reorder must be matched there: in texts of
// peer_info_from_value and in the indices 0 to 3 of ice_candidate_from_value.
constexpr std::array<std::string_view, 5> kPeerFields{"deviceId", "publicKey", "name", "type", "os"};
constexpr std::array<std::string_view, 4> kCandidateFields{"candidate", "sdpMid", "sdpMLineIndex",
                                                           "usernameFragment"};
constexpr std::string_view kPeerExpected = "struct PeerInfo with 5 elements";
constexpr std::string_view kCandidateExpected = "struct RTCIceCandidateInit with 4 elements";

}  // namespace

json write_peer_info(const PeerInfo& peer) {
  json out = json::object();
  out["deviceId"] = text_value(peer.deviceId);
  out["publicKey"] = text_value(peer.publicKey);
  out["name"] = text_value(peer.name);
  out["type"] = text_value(peer.type);
  out["os"] = text_value(peer.os);
  return out;
}

json write_ice_candidate(const RTCIceCandidateInit& c) {
  json out = json::object();
  out["candidate"] = text_value(c.candidate);
  out["sdpMid"] = optional_text(c.sdpMid);
  // Tests presence, not value, so index 0 is written as 0 and not as null.
  out["sdpMLineIndex"] = c.sdpMLineIndex ? json(*c.sdpMLineIndex) : json(nullptr);
  out["usernameFragment"] = optional_text(c.usernameFragment);
  return out;
}

JsonResult<PeerInfo> peer_info_from_value(json value) {
  auto doc = JsonDocument::from_value(value);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto bound = bind_members(doc->root(), kPeerFields, kPeerExpected);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (bound->from_array && bound->array_size != kPeerFields.size())
    return std::unexpected(invalid_length(bound->array_size, kPeerExpected));

  PeerInfo peer;
  std::string* texts[] = {&peer.deviceId, &peer.publicKey, &peer.name, &peer.type, &peer.os};
  for (std::size_t i = 0; i < kPeerFields.size(); ++i) {
    auto text = required_text(bound->required(i, kPeerFields[i]));
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[i] = std::move(*text);
  }
  return peer;
}

JsonResult<RTCIceCandidateInit> ice_candidate_from_value(json value) {
  auto doc = JsonDocument::from_value(value);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto bound = bind_members(doc->root(), kCandidateFields, kCandidateExpected);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // An array needs all four positions even though the last three members are optional; one without
  // a value holds null there.
  if (bound->from_array && bound->array_size != kCandidateFields.size())
    return std::unexpected(invalid_length(bound->array_size, kCandidateExpected));

  RTCIceCandidateInit c;
  auto candidate = required_text(bound->required(0, kCandidateFields[0]));
  if (!candidate) return std::unexpected(std::move(candidate.error()));
  c.candidate = std::move(*candidate);
  auto mid = optional_text(bound->optional(1));
  if (!mid) return std::unexpected(std::move(mid.error()));
  c.sdpMid = std::move(*mid);
  if (auto index = bound->optional(2)) {
    auto n = read_uint<SdpMLineIndex>(*index);
    if (!n) return std::unexpected(std::move(n.error()));
    c.sdpMLineIndex = *n;
  }
  auto ufrag = optional_text(bound->optional(3));
  if (!ufrag) return std::unexpected(std::move(ufrag.error()));
  c.usernameFragment = std::move(*ufrag);
  return c;
}

}  // namespace kovalin::protocol
