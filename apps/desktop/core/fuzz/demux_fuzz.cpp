// Packet demultiplexer: any datagram is classified without reading past its end,
// and only DTLS-classified packets can pass the record check.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtc/demux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> packet(data, size);
  auto kind = kovalin::rtc::classify_packet(packet);
  if (kovalin::rtc::looks_like_dtls(packet) && kind != kovalin::rtc::PacketKind::Dtls) std::abort();
  return 0;
}
