// Envelopes as they arrive over a LAN link or the signaling server: any
// text is read; what reads is written, read again and must be equal, and
// written again must give the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/envelope.hpp"

using namespace kovalin::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto envelope = deserialize_envelope(text);
  if (!envelope) return 0;
  const std::string written = serialize_envelope(*envelope);
  auto again = deserialize_envelope(written);
  if (!again || !(*again == *envelope)) __builtin_trap();
  if (serialize_envelope(*again) != written) __builtin_trap();
  return 0;
}
