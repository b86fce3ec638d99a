#pragma once
// The pairing link shown as a QR code, and the reader of what a joining
// user types or scans.
//
// Link text: base address without trailing "/", "/#pair=", then the code,
// the creator's device id and its QR secret joined by ".".
//
// `read_pairing_input` trims Unicode white space at both ends, then:
//   - with "#pair=" somewhere: everything after its first occurrence must be
//     exactly three "."-separated parts: 6 ASCII digits, 32 hex digits of
//     either case, and a secret of 16 to 64 bytes. The device id comes back
//     in lower case, the form every device id has, so a link written in
//     upper case still matches its device. What comes before "#pair=" is
//     not examined. A link that fails is not retried as a typed code.
//   - otherwise: white space and "-" are removed everywhere and the rest
//     must be exactly 6 ASCII digits.
// Anything else gives nothing. Pure functions; no locks.
#include <optional>
#include <string>
#include <string_view>

namespace kovalin::pairing {

inline constexpr std::string_view kLinkMarker = "#pair=";
inline constexpr std::size_t kCodeLength = 6;
inline constexpr std::size_t kDeviceIdLength = 32;
inline constexpr std::size_t kMinLinkSecret = 16;
inline constexpr std::size_t kMaxLinkSecret = 64;

struct PairingInput {
  std::string code;
  std::optional<std::string> expected_peer;  // from a link: lower-case device id
  std::optional<std::string> qr_secret;      // from a link

  bool operator==(const PairingInput&) const = default;
};

std::string pairing_link_text(std::string_view base_address, std::string_view code, std::string_view device_id,
                              std::string_view qr_secret);

std::optional<PairingInput> read_pairing_input(std::string_view input);

// Exactly six bytes "0" to "9".
bool is_pairing_code(std::string_view text);

}  // namespace kovalin::pairing
