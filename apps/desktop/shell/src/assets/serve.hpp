#pragma once
// Answers the web view's requests for the application origin
// (`kovalin://app/…`) from an embedded asset set. Independent of GTK: the
// window's scheme handler turns an `AssetResponse` into its reply.
//
// Contract of `serve_asset`:
// - `path` is the request URI's path, still percent-encoded ("/", "/devices",
//   "/assets/index-x.js"); a query or fragment, if given, is ignored.
// - Never fails for any input: a path that names no entry gets the page
//   "/index.html" with its policy, so every address of the origin lands on the
//   page. Paths whose decoding would smuggle a separator ("%2F"), a NUL, a
//   ".." segment, a broken escape or invalid UTF-8 are treated as misses.
// - Status 200 carries `Access-Control-Allow-Origin: kovalin://app`, and for
//   HTML the page's `Content-Security-Policy`. Status 500 (text/plain, the
//   error as body) only when the page itself is missing or an entry fails to
//   decode.
// - Decodes the file anew on every call; safe from any thread.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_set.hpp"
#include "common/encoding.hpp"

namespace kovalin::assets {

inline constexpr std::string_view kAppScheme = "kovalin";
inline constexpr std::string_view kAppOrigin = "kovalin://app";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  // Headers besides Content-Type, in the order they are to be sent.
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;

  // The value of header `name` (compared without case), or empty.
  std::string_view header(std::string_view name) const;
};

AssetResponse serve_asset(const EmbeddedAssetSet& assets, std::string_view path);

// The content type of an entry: WOFF2, WOFF and the common image formats by
// their signature, else by the key's extension; unknown extensions give
// "text/html".
std::string_view asset_content_type(std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace kovalin::assets
