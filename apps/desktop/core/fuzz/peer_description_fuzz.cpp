// Peer descriptions and ICE candidates inside messages from peers and the
// signaling server: the input is parsed as a generic value and read as each
// record (and as a welcome's ICE server list); what reads is written, read
// again and must be equal.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/peer.hpp"

using namespace kovalin::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_generic(text);
  if (!value) return 0;

  if (auto peer = peer_info_from_value(*value)) {
    const nlohmann::json written = write_peer_info(*peer);
    auto again = peer_info_from_value(written);
    if (!again || !(*again == *peer)) __builtin_trap();
    if (write_generic(write_peer_info(*again)) != write_generic(written)) __builtin_trap();
  }
  if (auto candidate = ice_candidate_from_value(*value)) {
    const nlohmann::json written = write_ice_candidate(*candidate);
    auto again = ice_candidate_from_value(written);
    if (!again || !(*again == *candidate)) __builtin_trap();
    if (write_generic(write_ice_candidate(*again)) != write_generic(written)) __builtin_trap();
  }
  auto servers = collect_ice_servers(*value, [](const nlohmann::json& e) -> std::optional<RTCIceCandidateInit> {
    auto c = ice_candidate_from_value(e);
    if (!c) return std::nullopt;
    return std::move(*c);
  });
  (void)servers;
  return 0;
}
