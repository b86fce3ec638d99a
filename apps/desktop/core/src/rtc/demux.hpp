#pragma once
// Classifies a datagram that arrived on the ICE transport by its first byte
// (RFC 7983), so each layer sees only its own packets. Pure function.
#include <cstdint>
#include <span>

namespace kovalin::rtc {

enum class PacketKind { Stun, Zrtp, Dtls, Turn, Rtp, Unknown };

PacketKind classify_packet(std::span<const std::uint8_t> packet);

// A DTLS record header check beyond the first byte: content type 20–63,
// a DTLS version (0xFE__), and a length that fits the datagram.
bool looks_like_dtls(std::span<const std::uint8_t> packet);

}  // namespace kovalin::rtc
