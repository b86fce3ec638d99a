#pragma once
// The bytes of a text, for the digests, encodings and signatures that work
// on bytes.
#include <cstdint>
#include <span>
#include <string_view>

namespace kovalin {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace kovalin
