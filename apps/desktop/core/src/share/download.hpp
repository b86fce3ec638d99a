#pragma once
// What a single-file download decides before it sends a byte: the range it
// serves, the entity tag that guards ranges, and the attachment header.
// Pure functions of their inputs; no locks; nothing fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kovalin::share {

struct WholeFile {
  bool operator==(const WholeFile&) const = default;
};
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // inclusive, below the file length
  bool operator==(const ByteRange&) const = default;
};
struct Unsatisfiable {
  bool operator==(const Unsatisfiable&) const = default;
};
using RangeOutcome = std::variant<WholeFile, ByteRange, Unsatisfiable>;

// One "bytes=" range (numbers may carry one leading "+"; no spaces). Absent,
// non-printable, another unit or several ranges: the whole file. A range
// that cannot be met, or a malformed one: Unsatisfiable.
RangeOutcome parse_range_header(std::optional<std::string_view> value, std::uint64_t length);

// '"' + hex(length) + "-" + hex(mtime_ms) + '"', lower case, no leading zeros.
std::string share_etag(std::uint64_t length, std::uint64_t mtime_ms);

// attachment; filename="<ascii fallback>"; filename*=UTF-8''<percent-encoded>
std::string content_disposition(std::string_view name);

// The part of a relative name after its last "/".
std::string_view download_name(std::string_view name);

// A plain unsigned decimal with an optional leading "+" that fits 64 bits.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text);

}  // namespace kovalin::share
