#pragma once
// Byte encodings shared by every record: Base64url (RFC 4648 URL-safe
// alphabet, never padded) and lowercase hexadecimal.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"

namespace kovalin {

using Bytes = std::vector<std::uint8_t>;

std::string base64url_encode(std::span<const std::uint8_t> data);
inline std::string base64url_encode(std::string_view data) {
  return base64url_encode(bytes_of(data));
}
// Refuses padding, characters outside the alphabet, impossible lengths
// (length % 4 == 1) and non-zero spare bits in the last character, so every
// byte string has exactly one accepted text.
std::optional<Bytes> base64url_decode(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> data);
// Accepts lower- and upper-case digits; refuses odd lengths and other characters.
std::optional<Bytes> hex_decode(std::string_view text);
bool is_lower_hex(std::string_view text, std::size_t length);

}  // namespace kovalin
