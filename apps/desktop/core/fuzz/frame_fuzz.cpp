// Chunk frames from a peer: the whole input as one message, and the input
// cut into a sequence of messages fed to one assembler.
#include <cstddef>
#include <cstdint>

#include "protocol/frame.hpp"

using namespace kovalin;
using namespace kovalin::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)decode_frame(Bytes(data, data + size));

  // [expected length: 2 bytes][message length: 2 bytes][message] ...
  ChunkAssembler assembler;
  std::size_t pos = 0;
  while (pos + 4 <= size) {
    std::uint32_t expected = (std::uint32_t{data[pos]} << 8) | data[pos + 1];
    std::size_t len = (std::size_t{data[pos + 2]} << 8) | data[pos + 3];
    pos += 4;
    len = std::min(len, size - pos);
    auto frame = decode_frame(Bytes(data + pos, data + pos + len));
    pos += len;
    if (!frame) continue;
    auto r = assembler.accept(*frame, expected);
    if (r && *r && (*r)->bytes.size() != expected) __builtin_trap();
  }
  return 0;
}
