/*
 * Works out a download's byte range, entity tag and attachment header from plain values. Range
 * parsing leans on the strict decimal parser and sorts its input in two steps: a header it does
 * not handle falls back to the whole file, then a single range is resolved against the length or
 * refused.
 */
#include "share/download.hpp"

#include <fmt/format.h>

#include "validation/text.hpp"

namespace kovalin::share {

std::optional<std::uint64_t> parse_plus_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `v * 10 + d` cannot wrap: with v at 1844674407370955161 the
    // digit 5 passes and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

RangeOutcome parse_range_header(std::optional<std::string_view> value, std::uint64_t length) {
  if (!value) return WholeFile{};
  for (char c : *value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 || b > 0x7E) && b != '\t') return WholeFile{};
  }
  constexpr std::string_view unit = "bytes=";
  if (!value->starts_with(unit)) return WholeFile{};
  auto rest = value->substr(unit.size());
  if (rest.find(',') != std::string_view::npos) return WholeFile{};
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return Unsatisfiable{};
  auto a = rest.substr(0, dash);
  auto b = rest.substr(dash + 1);
  // An empty file has no last byte; 0 keeps the subtraction from wrapping, and the length check at
  // the end still refuses the range.
  const std::uint64_t last = length == 0 ? 0 : length - 1;
  std::uint64_t start = 0, end = 0;
  if (!a.empty()) {
    auto s = parse_plus_decimal(a);
    if (!s) return Unsatisfiable{};
    start = *s;
    if (b.empty()) {
      end = last;
    } else {
      auto e = parse_plus_decimal(b);
      if (!e) return Unsatisfiable{};
      end = std::min(*e, last);
    }
  } else {
    if (b.empty()) return Unsatisfiable{};
    auto n = parse_plus_decimal(b);
    if (!n) return Unsatisfiable{};
    // The suffix form counts back from the end: `-200` of 1000 bytes starts at 800, `-2000` at 0.
    start = *n > length ? 0 : length - *n;
    end = last;
  }
  // Also catches a start at or past the length, because `end` never exceeds the last byte, and
  // `-0`, whose start equals the length.
  if (length == 0 || end < start) return Unsatisfiable{};
  return ByteRange{start, end};
}

std::string share_etag(std::uint64_t length, std::uint64_t mtime_ms) {
  return fmt::format("\"{:x}-{:x}\"", length, mtime_ms);
}

std::string content_disposition(std::string_view name) {
  return "attachment; filename=\"" + validation::ascii_filename_fallback(name) +
         "\"; filename*=UTF-8''" + validation::percent_encode(name);
}

std::string_view download_name(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace kovalin::share
