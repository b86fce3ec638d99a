#pragma once
// Media types by file extension for the web share's downloads: a committed
// table made from Debian's media-types list (never the system's own file, so
// every machine answers alike). Pure functions, no locks.
#include <cstddef>
#include <optional>
#include <string_view>

namespace kovalin::share {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The type for a lower-case extension (no dot); nothing when unknown.
std::optional<std::string_view> media_type_for_extension(std::string_view lower_ext);
std::size_t media_table_size();

// The type sent for a download name: the extension after the last "." of
// the name's last "/" component, matched ignoring ASCII case; a name without
// an extension (no ".", only a leading ".", "..", an empty tail) or with an
// unknown one gives application/octet-stream.
std::string_view share_content_type(std::string_view name);

}  // namespace kovalin::share
