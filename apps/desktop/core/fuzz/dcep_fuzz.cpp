// DCEP parser: never crashes, and whatever it accepts survives an
// encode/parse round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "rtc/dcep.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = kovalin::rtc::parse_dcep(std::span(data, size));
  if (!parsed) return 0;
  auto encoded = kovalin::rtc::encode_dcep(*parsed);
  auto again = kovalin::rtc::parse_dcep(encoded);
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
