#pragma once
// Text cleaning and address checks. Pure functions, no state, no locks;
// none throws. Texts are UTF-8; bytes that are not valid UTF-8 are read as
// U+FFFD (one per maximal ill-formed subsequence, as Unicode recommends), so
// every function here yields valid UTF-8 whatever it is given.
//
// `parse_secure_ws_url` is the one judge of a signaling address: it parses
// scheme, authority and path, refuses user-info ("@") in the authority and
// judges the parsed host. `is_secure_ws_url` is its yes/no form; whoever
// connects must use the parsed `WsUrl`, never re-split the text.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kovalin::validation {

// Replaces every ill-formed UTF-8 sequence with U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Drops C0 controls, U+007F, U+200B..U+200F, U+202A..U+202E and U+2066..U+2069.
std::string strip_invisible_chars(std::string_view text);

// The text without Unicode white space at either end. Ill-formed bytes are
// not white space, so they are kept as they are.
std::string_view trim_white_space(std::string_view text);

// The first n Unicode scalar values of the text (all of it when shorter).
std::string take_chars(std::string_view text, std::size_t n);

// Strips invisible characters, trims white space at both ends, keeps the
// first 64 characters; the fallback (unchanged) when nothing is left.
std::string clean_display_text(std::string_view text, std::string_view fallback);

// Drops Unicode white space and "-" (U+002D only); case is kept.
std::string remove_spaces_and_dashes(std::string_view text);

// Percent-encodes every UTF-8 byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper case).
std::string percent_encode(std::string_view text);

// One printable ASCII character per input character: U+0021..U+007E and the
// space stay, except '"', '%', ';' and '\', which become '_'; anything else becomes '_'.
std::string ascii_filename_fallback(std::string_view text);

// A parsed WebSocket address.
struct WsUrl {
  std::string scheme;   // "wss" or "ws"
  std::string host;     // as written; an IPv6 literal without its brackets
  std::uint16_t port;   // explicit port, else 443 for wss and 80 for ws
  std::string path;     // request target: path and query, at least "/"
  bool ipv6_literal = false;

  bool secure() const { return scheme == "wss"; }
  // Host as it goes into a Host header or an authority: brackets restored
  // around an IPv6 literal, ":port" only when it is not the scheme's default.
  std::string authority() const;
  bool operator==(const WsUrl&) const = default;
};

// Parses a signaling address and decides whether it may be used: "wss://"
// with any well-formed host, or "ws://" to "localhost" or an IPv4 address
// in 10/8, 127/8, 172.16/12 or 192.168/16. Scheme letters are lower case
// exactly. Refused with "insecure-url": another scheme, user-info in the
// authority, an empty or malformed host, a port outside 1..65535, a
// fragment, and any space, control or non-ASCII byte.
Result<WsUrl> parse_secure_ws_url(std::string_view address);
bool is_secure_ws_url(std::string_view address);

}  // namespace kovalin::validation
