#pragma once
// The web UI's files as compiled into the program: each one complete Brotli
// stream, with the CSP script hashes the build computed for them.
//
// Contract:
// - An `AssetTable` refers to static, read-only data (the table the embedder
//   generates, or a test's own); `EmbeddedAssetSet` only views it, so a set
//   is cheap to copy and safe to share between threads without locks.
// - Every `get`/`decode` decompresses the stream again into a new buffer;
//   nothing decoded is kept between calls.
// - Decoding fails with an error value (never throws, never aborts) when the
//   stream is corrupt, truncated ("Unexpected EOF"), or decodes to another
//   size than the one the build recorded.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/encoding.hpp"
#include "common/error.hpp"

namespace kovalin::assets {

struct AssetEntry {
  std::string_view key;                  // URL path from the site root, "/" first
  std::span<const std::uint8_t> stored;  // one Brotli stream
  std::size_t decoded_size = 0;          // size of the file before compression
};

// Inline-script hashes of one HTML page.
struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  // "'sha256-…'" of every script file, the page's entry bundle first.
  std::span<const std::string_view> script_hashes;
  std::span<const PageScriptHashes> page_hashes;
};

class EmbeddedAssetSet {
 public:
  constexpr explicit EmbeddedAssetSet(AssetTable table) : table_(table) {}

  // The entry whose key equals `key` exactly, or null.
  const AssetEntry* find(std::string_view key) const;
  // The decoded bytes of `key`; "not-found" when no entry has that key.
  Result<Bytes> get(std::string_view key) const;
  static Result<Bytes> decode(const AssetEntry& entry);

  std::span<const AssetEntry> entries() const { return table_.entries; }
  // Hashes a policy for `page` must allow: the global script hashes, then
  // the page's own inline-script hashes (none for pages without any).
  std::vector<std::string_view> script_hashes(std::string_view page) const;

 private:
  AssetTable table_;
};

// Decompresses one complete Brotli stream that must yield `expected_size`
// bytes. Errors: "Unexpected EOF" for a stream that ends early, the
// decoder's reason for a corrupt one, a size mismatch otherwise.
Result<Bytes> brotli_decode(std::span<const std::uint8_t> stream, std::size_t expected_size);

}  // namespace kovalin::assets
