#pragma once
// SDP for a data-channel-only session: one "m=application … webrtc-datachannel"
// section. The writer emits exactly what we need; the parser is tolerant: it
// reads the attributes below from the first data-channel section (falling back
// to session-level ones) and ignores every other line and section.
// Pure functions, no state, no locks. Parsing fails with a message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "rtc/types.hpp"

namespace kovalin::rtc {

enum class DtlsSetup { ActPass, Active, Passive };

struct Fingerprint {
  std::string algorithm;            // lower case: "sha-256", "sha-384", "sha-512", …
  std::vector<std::uint8_t> value;  // raw digest bytes
  bool operator==(const Fingerprint&) const = default;
};

struct SdpDescription {
  std::string mid = "0";
  std::string ice_ufrag;
  std::string ice_pwd;
  std::vector<Fingerprint> fingerprints;
  DtlsSetup setup = DtlsSetup::ActPass;
  std::uint16_t sctp_port = 5000;
  std::uint32_t max_message_size = 65536;  // RFC 8841 default when absent
  std::vector<std::string> candidates;     // "candidate:…" values
  bool end_of_candidates = false;
  bool trickle = false;
};

std::string write_sdp(const SdpDescription& d, std::uint64_t session_id);
Result<SdpDescription> parse_sdp(std::string_view text);

// Checks the fields of one "candidate:…" value (without "a=") that the ICE
// agent would otherwise wrap or cut silently: foundation, component, priority,
// ports. Address and type are left to the agent.
Status check_candidate(std::string_view candidate);

// "AB:CD:…" (upper-case hex pairs) and back.
std::string format_fingerprint(const std::vector<std::uint8_t>& bytes);
Result<std::vector<std::uint8_t>> parse_fingerprint_hex(std::string_view text);

}  // namespace kovalin::rtc
