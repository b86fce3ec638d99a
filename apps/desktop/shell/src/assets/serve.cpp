/*
 * Turns a request path into a response with body, content type and headers. The path is first
 * reduced to a table key, then tried in several spellings, and the entry found is decompressed and
 * labelled. A path that cannot be a key, or that matches nothing, leads to the main page, so a 500
 * arises only when that page is absent from the table or an entry fails to decode. The only state
 * kept here is the logger, created on first use.
 */
#include "assets/serve.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "assets/policy.hpp"
#include "common/log.hpp"

namespace kovalin::assets {
namespace {

constexpr std::string_view kPage = "/index.html";

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = kovalin::log::get("kovalin::assets");
  return log;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the length from the lead byte, gathers the code point and then rejects values that need
// fewer bytes, surrogates and anything above U+10FFFF. C0 AF, for example, gathers to 2F, which is
// below the two-byte minimum of 80, and fails.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by sequence length; the first two slots are never used, because single bytes are
    // handled above.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The decoded path, or nothing when the raw path could only ever be an
// attempt to reach something other than a table key.
std::optional<std::string> decode_path(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must be present: "%4" has size 2, and 0 + 2 >= 2 rejects it, while "%41"
      // passes.
      if (i + 2 >= raw.size()) return std::nullopt;
      const int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      // An escaped separator would become a real one after decoding and change the segments of the
      // path, so it is refused here; a literal slash is kept.
      if (c == '/' || c == '\\') return std::nullopt;
      i += 2;
    }
    // Covers a raw NUL as well as "%00", since it looks at the character after decoding.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  if (!valid_utf8(out)) return std::nullopt;
  // Runs on the decoded text, so "%2e%2e" is caught like "..". Only a whole segment counts:
  // "/a..b" passes. After the last segment start becomes size + 1, which ends the loop.
  for (std::size_t start = 0; start <= out.size();) {
    const std::size_t end = std::min(out.find('/', start), out.size());
    if (std::string_view(out).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return out;
}

// The request path as a table key ("/" first), or the page for anything
// that cannot be one.
std::string request_key(std::string_view path) {
  // The query and fragment are cut before decoding, so an escaped "%3F" stays part of the path.
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  // Removes one slash at most: "/docs/" becomes "/docs", and "/" becomes empty and so selects the
  // page below.
  if (path.ends_with('/')) path.remove_suffix(1);
  auto decoded = decode_path(path);
  if (!decoded) {
    logger()->debug("asset path {:?} is not a key, serving {}", std::string(path), kPage);
    return std::string(kPage);
  }
  if (decoded->empty()) return std::string(kPage);
  if (!decoded->starts_with('/')) decoded->insert(0, 1, '/');
  return *decoded;
}

// For "/about" the order is "/about", "/about.html", "/about/index.html" and finally
// "/index.html". An unknown path therefore gets the main page, and null means that the table lacks
// even that.
const AssetEntry* lookup(const EmbeddedAssetSet& assets, const std::string& key) {
  const std::array<std::string, 4> tries = {key, key + ".html", key + "/index.html", std::string(kPage)};
  for (std::size_t i = 0; i < tries.size(); ++i) {
    if (const AssetEntry* entry = assets.find(tries[i])) return entry;
    if (i + 1 < tries.size()) logger()->debug("asset {:?} not found, trying {}", tries[i], tries[i + 1]);
  }
  return nullptr;
}

AssetResponse server_error(std::string text) {
  logger()->error("asset: {}", text);
  AssetResponse r;
  r.status = 500;
  r.content_type = "text/plain";
  r.body.assign(text.begin(), text.end());
  return r;
}

// The size test must come first, because std::equal reads as many bytes as the magic has. The cast
// matters where char is signed: "\x89" would be negative and never match the byte 0x89.
bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// Ignores case and returns the first match as a view into this response, so it must not outlive
// it. A missing header and an empty value look the same to the caller.
std::string_view AssetResponse::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return {};
}

// The leading bytes outrank the name: PNG data stored under a .txt key is still image/png. Without
// a known signature or extension the answer is text/html. The returned views refer to static text.
std::string_view asset_content_type(std::string_view key, std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  static constexpr std::pair<std::string_view, std::string_view> kSignatures[] = {
      {"wOF2"sv, "font/woff2"sv},
      {"wOFF"sv, "font/woff"sv},
      {"\x89PNG\r\n\x1a\n"sv, "image/png"sv},
      {"\xff\xd8\xff"sv, "image/jpeg"sv},
      {"GIF87a"sv, "image/gif"sv},
      {"GIF89a"sv, "image/gif"sv},
  };
  for (const auto& [magic, type] : kSignatures) {
    if (starts_with_bytes(bytes, magic)) return type;
  }
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"bin", "application/octet-stream"}, {"css", "text/css"}, {"less", "text/css"},
      {"sass", "text/css"}, {"styl", "text/css"}, {"csv", "text/csv"}, {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"json", "application/json"}, {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"},
      {"rtf", "application/rtf"}, {"svg", "image/svg+xml"}, {"txt", "text/plain"},
  };
  const std::size_t slash = key.rfind('/');
  // Looking for the dot in the last segment only keeps "/v1.2/readme" from getting the extension
  // "2/readme".
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = lower(name.substr(dot + 1));
    for (const auto& [e, type] : kExtensions) {
      if (e == ext) return type;
    }
  }
  return "text/html";
}

AssetResponse serve_asset(const EmbeddedAssetSet& assets, std::string_view path) {
  const std::string key = request_key(path);
  const AssetEntry* entry = lookup(assets, key);
  if (!entry) return server_error(std::string("asset not found: ") + std::string(kPage));
  auto bytes = EmbeddedAssetSet::decode(*entry);
  if (!bytes) return server_error(bytes.error().text());

  AssetResponse r;
  // Uses the key of the entry found, not the requested path, so "/about" answered by "/about.html"
  // is typed and given hashes as that page.
  r.content_type = std::string(asset_content_type(entry->key, *bytes));
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  // Only pages carry a policy. Their hashes come from the table, and with none the configured
  // policy is sent unchanged.
  if (entry->key.ends_with(".html")) {
    const auto hashes = assets.script_hashes(entry->key);
    r.headers.emplace_back("Content-Security-Policy", extend_policy(content_security_policy(), hashes));
  }
  // The move comes last, since the content type check above still reads these bytes.
  r.body = std::move(*bytes);
  return r;
}

}  // namespace kovalin::assets
