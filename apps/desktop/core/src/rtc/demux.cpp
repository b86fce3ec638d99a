/*
 * Sorts datagrams by their first byte and checks the header of a presumed DTLS record.
 */
#include "rtc/demux.hpp"

namespace kovalin::rtc {

PacketKind classify_packet(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return PacketKind::Unknown;
  std::uint8_t b = packet[0];
  if (b <= 3) return PacketKind::Stun;
  if (b >= 16 && b <= 19) return PacketKind::Zrtp;
  if (b >= 20 && b <= 63) return PacketKind::Dtls;
  if (b >= 64 && b <= 79) return PacketKind::Turn;
  if (b >= 128 && b <= 191) return PacketKind::Rtp;
  return PacketKind::Unknown;
}

bool looks_like_dtls(std::span<const std::uint8_t> packet) {
  if (classify_packet(packet) != PacketKind::Dtls || packet.size() < 13) return false;
  if (packet[1] != 0xFE) return false;
  std::size_t len = static_cast<std::size_t>(packet[11]) << 8 | packet[12];
  // Length bytes 01 00 mean 256, so 269 bytes are needed; more may follow, as a datagram can carry
  // several records.
  return 13 + len <= packet.size();
}

}  // namespace kovalin::rtc
