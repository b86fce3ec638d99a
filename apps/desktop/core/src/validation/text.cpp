/*
 * Turns arbitrary bytes into well-formed or ASCII-only text and decides which WebSocket addresses
 * may be used. Most of the text functions decode with `Utf8Reader` or `for_each_scalar`, drop or
 * replace scalars, then re-encode with `append_utf8`; `trim_white_space` only moves offsets and
 * `percent_encode` works on raw bytes. The address half cuts the text into a `WsUrl` step by step,
 * refusing at the first broken rule, and judges the host last, once scheme and literal flag are
 * known. No state is kept between calls.
 */
#include "validation/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "validation/utf8.hpp"

namespace kovalin::validation {

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Output can outgrow the input: U+FFFD takes three bytes and may stand for a single bad one, so
  // "a\xFF" goes from 2 bytes to 4. The 8 spare bytes cover a few of these before a reallocation.
  out.reserve(text.size() + 8);
  for_each_scalar(text, [&](char32_t c) { append_utf8(out, c); });
  return out;
}

bool is_valid_utf8(std::string_view text) {
  Utf8Reader r(text);
  char32_t c;
  // Validity comes from the reader's flag, not from the value read: a U+FFFD properly encoded in
  // the input is valid text.
  bool ok = true;
  while (r.next(c)) ok = ok && !r.last_was_invalid();
  return ok;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

bool is_invisible(char32_t c) {
  return c <= 0x1F || c == 0x7F || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string strip_invisible_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_scalar(text, [&](char32_t c) {
    if (!is_invisible(c)) append_utf8(out, c);
  });
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // These start values are crossed on purpose: if no scalar is kept, `begin` stays at the size and
  // `end` at 0, and the last line yields an empty view. For "  a b ", 'a' sets begin 2 and end 3,
  // 'b' moves end to 5, and the result is "a b". The view points into `text`, so it must not
  // outlive those bytes.
  std::size_t begin = text.size(), end = 0;
  Utf8Reader r(text);
  char32_t c;
  while (r.next(c)) {
    if (r.last_was_invalid() || !is_unicode_white_space(c)) {
      begin = std::min(begin, r.start());
      end = r.pos();
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t taken = 0;
  Utf8Reader r(text);
  char32_t c;
  // The count is tested first, so n = 0 reads nothing. It counts scalars, not bytes or visible
  // characters: a letter and its combining accent count as two and can be parted.
  while (taken < n && r.next(c)) {
    append_utf8(out, c);
    ++taken;
  }
  return out;
}

std::string clean_display_text(std::string_view text, std::string_view fallback) {
  std::u32string chars;
  for_each_scalar(text, [&](char32_t c) {
    // Invisible characters go before the trim, otherwise a U+200B in front of a space would shield
    // that space from it. Tabs and line breaks are C0 controls, so they vanish even in the middle:
    // "a\tb" becomes "ab".
    if (!is_invisible(c)) chars.push_back(c);
  });
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_unicode_white_space(chars[begin])) ++begin;
  while (end > begin && is_unicode_white_space(chars[end - 1])) --end;
  // Scalars are counted after trimming, so leading blanks do not use up the 64. The UTF-8 result
  // can still reach 256 bytes.
  if (end - begin > 64) end = begin + 64;
  if (begin == end) return std::string(fallback);
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
  return out;
}

std::string remove_spaces_and_dashes(std::string_view text) {
  std::string out;
  for_each_scalar(text, [&](char32_t c) {
    if (c != U'-' && !is_unicode_white_space(c)) append_utf8(out, c);
  });
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The byte must be unsigned: with a signed char, 0xC3 would be negative and `b >> 4` would index
  // outside `kHex`. "é" is the bytes C3 A9 and becomes "%C3%A9".
  for (unsigned char b : text) {
    bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                b == '.' || b == '_' || b == '~';
    if (keep) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

std::string ascii_filename_fallback(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_scalar(text, [&](char32_t c) {
    bool keep = c >= 0x20 && c <= 0x7E && c != U'"' && c != U'%' && c != U';' && c != U'\\';
    // The cast loses nothing, since a kept scalar is at most 0x7E. A multi-byte character gives
    // one '_', not one per byte: "é.txt" becomes "_.txt".
    out.push_back(keep ? static_cast<char>(c) : '_');
  });
  return out;
}

// ------------------------------------------------------------------ ws URLs

std::string WsUrl::authority() const {
  // Brackets keep the colons of the address apart from the port's: host "::1" with port 9000 gives
  // "[::1]:9000".
  std::string out = ipv6_literal ? "[" + host + "]" : host;
  std::uint16_t def = secure() ? 443 : 80;
  if (port != def) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

namespace {

bool is_alpha_num(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// RFC 3986 unreserved characters; percent-encoded and sub-delim host names
// are not accepted, nobody types those into a server address.
bool is_reg_name(std::string_view h) {
  if (h.empty()) return false;
  for (char c : h) {
    if (!is_alpha_num(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

// Checks the character set and asks for a colon; groups are not counted. "[1.2]" fails for want of
// a colon, and a zone suffix fails on its '%'.
bool is_ipv6_literal(std::string_view h) {
  if (h.size() < 2) return false;
  for (char c : h) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return h.find(':') != std::string_view::npos;
}

// Dotted-decimal IPv4 without leading zeros.
bool parse_ipv4(std::string_view h, std::array<unsigned, 4>& out) {
  if (h.size() > 15) return false;
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= h.size() || h[pos] != '.') return false;
      ++pos;
    }
    std::size_t start = pos;
    while (pos < h.size() && h[pos] >= '0' && h[pos] <= '9') ++pos;
    std::size_t len = pos - start;
    if (len == 0 || len > 3 || (len > 1 && h[start] == '0')) return false;
    unsigned v = 0;
    for (std::size_t k = start; k < pos; ++k) v = v * 10 + static_cast<unsigned>(h[k] - '0');
    if (v > 255) return false;
    out[static_cast<std::size_t>(i)] = v;
  }
  // Everything must be consumed, so a name that merely starts like an address, such as
  // "10.0.0.1.ex", is not taken for one.
  return pos == h.size();
}

bool is_local_plain_host(const WsUrl& u) {
  if (u.ipv6_literal) return false;
  if (u.host == "localhost") return true;
  std::array<unsigned, 4> a{};
  if (!parse_ipv4(u.host, a)) return false;
  return a[0] == 10 || a[0] == 127 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

Result<WsUrl> parse_secure_ws_url(std::string_view address) {
  auto refused = [] { return fail(Errc::insecure_url); };
  for (unsigned char b : address) {
    if (b <= 0x20 || b >= 0x7F) return refused();
  }
  WsUrl u{};
  std::string_view rest;
  if (address.starts_with("wss://")) {
    u.scheme = "wss";
    u.port = 443;
    rest = address.substr(6);
  } else if (address.starts_with("ws://")) {
    u.scheme = "ws";
    u.port = 80;
    rest = address.substr(5);
  } else {
    return refused();
  }
  if (rest.find('#') != std::string_view::npos) return refused();

  std::size_t auth_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view target = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  if (authority.find('@') != std::string_view::npos) return refused();

  std::string_view host, port_text;
  bool has_port = false;
  // The bracketed form has to be split first, because its host contains colons that the other
  // branch would take for the start of a port.
  if (authority.starts_with("[")) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refused();
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return refused();
      has_port = true;
      port_text = after.substr(1);
    }
    if (!is_ipv6_literal(host)) return refused();
    u.ipv6_literal = true;
  } else {
    std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      has_port = true;
      // Any second colon lands in the port text, where the number check refuses it.
      port_text = authority.substr(colon + 1);
    }
    if (!is_reg_name(host)) return refused();
  }
  if (has_port) {
    if (port_text.empty() || port_text.size() > 5) return refused();
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), v);
    // `from_chars` stops at the first non-digit without an error, so the end pointer must be
    // compared too; otherwise "80a" would pass as 80.
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || v == 0 || v > 65535) return refused();
    u.port = static_cast<std::uint16_t>(v);
  }
  u.host = std::string(host);
  u.path = target.empty() ? "/" : (target[0] == '?' ? "/" + std::string(target) : std::string(target));

  if (!u.secure() && !is_local_plain_host(u)) return refused();
  return u;
}

bool is_secure_ws_url(std::string_view address) { return parse_secure_ws_url(address).has_value(); }

}  // namespace kovalin::validation
