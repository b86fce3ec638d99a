#pragma once
// Plain values shared by the layers of the WebRTC transport and its users.
// Nothing here owns a resource or takes a lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovalin::rtc {

// One ICE candidate as the signalling layer carries it.
struct IceCandidateInit {
  std::string candidate;  // "candidate:…" attribute value; empty = end of candidates
  std::optional<std::string> sdp_mid;
  std::optional<std::uint16_t> sdp_mline_index;
  std::optional<std::string> username_fragment;
  bool operator==(const IceCandidateInit&) const = default;
};

struct IceServer {
  std::vector<std::string> urls;  // "stun:host[:port]", "turn:host[:port][?transport=udp]"
  std::string username;
  std::string credential;
};

enum class IceTransportPolicy { All, Relay };

// What one peer connection is built from.
struct Configuration {
  std::vector<IceServer> ice_servers;
  IceTransportPolicy ice_transport_policy = IceTransportPolicy::All;
  // Local addresses to gather host candidates on (numeric). Empty: every
  // interface the system offers. Tests pin this to loopback.
  std::vector<std::string> host_addresses;
};

// Process-wide transport settings (one set per Api).
struct Settings {
  std::chrono::milliseconds ice_disconnected_timeout{6000};
  std::chrono::milliseconds ice_failed_timeout{12000};
  std::chrono::milliseconds ice_keepalive_interval{2000};
  std::size_t sctp_receive_buffer = 4 * 1024 * 1024;
};

enum class PeerConnectionState { New, Connecting, Connected, Disconnected, Failed, Closed };
std::string_view to_string(PeerConnectionState s);

enum class SdpType { Offer, Answer };

enum class CandidateType { Host, ServerReflexive, PeerReflexive, Relay };
std::string_view to_string(CandidateType t);

struct CandidatePair {
  CandidateType local = CandidateType::Host;
  CandidateType remote = CandidateType::Host;
  std::string local_address;   // "ip:port"
  std::string remote_address;  // "ip:port"
  bool relayed() const { return local == CandidateType::Relay || remote == CandidateType::Relay; }
};

}  // namespace kovalin::rtc
