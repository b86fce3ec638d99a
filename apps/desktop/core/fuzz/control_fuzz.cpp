// Control messages from a peer: whatever decodes must re-encode to a text
// that decodes to the same message and re-encodes to the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/control.hpp"

using namespace kovalin::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = deserialize_control(text);
  if (!message) return 0;
  auto written = serialize_control(*message);
  auto again = deserialize_control(written);
  if (!again || *again != *message) __builtin_trap();
  if (serialize_control(*again) != written) __builtin_trap();
  return 0;
}
