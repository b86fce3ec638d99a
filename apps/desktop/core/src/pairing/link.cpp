/*
 * Builds the text of a pairing link and reads back what a user scans or types.
 * `read_pairing_input` chooses by the marker: `read_link` cuts the rest at its dots and checks
 * each part, while a typed code first loses its separators. Both paths test the code with
 * `is_pairing_code`.
 */
#include "pairing/link.hpp"

#include <algorithm>

#include "validation/text.hpp"

namespace kovalin::pairing {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<PairingInput> read_link(std::string_view fragment) {
  const std::size_t first = fragment.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  // When the first dot ends the text, the search starts at its size and finds nothing, so
  // "123456." is refused.
  const std::size_t second = fragment.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (fragment.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view code = fragment.substr(0, first);
  // With dots at 6 and 39 the id starts at 7 and has 39 - 6 - 1 = 32 characters.
  const std::string_view id = fragment.substr(first + 1, second - first - 1);
  const std::string_view secret = fragment.substr(second + 1);

  if (!is_pairing_code(code)) return std::nullopt;
  if (id.size() != kDeviceIdLength || !std::all_of(id.begin(), id.end(), is_hex_digit)) return std::nullopt;
  // Only the length in bytes is tested here; the content of the secret is passed on unexamined.
  if (secret.size() < kMinLinkSecret || secret.size() > kMaxLinkSecret) return std::nullopt;

  std::string lower_id(id);
  std::transform(lower_id.begin(), lower_id.end(), lower_id.begin(), to_lower_ascii);
  return PairingInput{std::string(code), std::move(lower_id), std::string(secret)};
}

}  // namespace

bool is_pairing_code(std::string_view text) {
  return text.size() == kCodeLength && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

std::string pairing_link_text(std::string_view base_address, std::string_view code, std::string_view device_id,
                              std::string_view qr_secret) {
  while (!base_address.empty() && base_address.back() == '/') base_address.remove_suffix(1);
  std::string out;
  // The 2 counts the dots and the final 1 the slash, so the text is built without growing the
  // buffer.
  out.reserve(base_address.size() + kLinkMarker.size() + 2 + code.size() + device_id.size() + qr_secret.size() + 1);
  out += base_address;
  out += '/';
  out += kLinkMarker;
  out += code;
  out += '.';
  out += device_id;
  out += '.';
  out += qr_secret;
  return out;
}

std::optional<PairingInput> read_pairing_input(std::string_view input) {
  const std::string_view trimmed = validation::trim_white_space(input);
  if (const std::size_t at = trimmed.find(kLinkMarker); at != std::string_view::npos)
    return read_link(trimmed.substr(at + kLinkMarker.size()));
  // Both "123-456" and "12 34 56" become "123456" here.
  std::string code = validation::remove_spaces_and_dashes(trimmed);
  if (!is_pairing_code(code)) return std::nullopt;
  return PairingInput{std::move(code), std::nullopt, std::nullopt};
}

}  // namespace kovalin::pairing
