#pragma once
// Manifest items, chunk geometry and the consistency of a manifest with its
// offer.
//
// Contract
//   - `ManifestItem` is a plain value owning its texts. Its `p` must be valid
//     UTF-8: `make_manifest_item` is where a local name enters, and it
//     replaces every ill-formed sequence with U+FFFD (Linux file names can be
//     any bytes). The writer and `transfer_fingerprint` apply the same rule to
//     whatever they are given, so the text on the wire and its fingerprint
//     always agree and nothing throws.
//   - `read_manifest_item` is the strict reader used inside control messages
//     (control.hpp); it fails with a JsonError and never returns a partial item.
//   - `check_manifest` judges a complete manifest against its offer; any
//     failure is the reject reason "invalid".
//   - `chunk_count` / `manifest_chunk_count` take a chunk size above 0; no
//     caller passes 0 (settings and offers keep it at 64 KiB or more). Given 0
//     anyway, they answer the saturated count instead of dividing by zero.
//   Pure functions, no locks.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "protocol/strict_json.hpp"
#include "protocol/widths.hpp"

namespace kovalin::protocol {

struct ManifestItem {
  std::string p;                 // relative path, "/" between segments
  ItemSize s = 0;                // bytes; 0 for a folder
  ItemModified m = 0;            // ms since 1970, 0 before
  std::optional<std::string> t;  // media type, files with a known extension only
  std::optional<FolderMark> d;   // 1 for an empty folder, absent for files

  bool is_folder() const { return d.has_value(); }
  bool operator==(const ManifestItem&) const = default;
};

// Chunk counts saturate here: a file that would need more chunks than this
// cannot be sent at that chunk size.
inline constexpr ChunkCount kChunkCountSaturated = 4294967295u;

// Builds the item for a local file or empty folder: `relative_path` made
// valid UTF-8, `t` from the name's extension (files only), `d` = 1 for a
// folder, a time before 1970 written as 0.
ManifestItem make_manifest_item(std::string_view relative_path, ItemSize size, ItemModified modified,
                                bool is_folder);

// The media type for a file name's extension (text after the last "."),
// matched case-insensitively; nothing when the extension is unknown.
std::optional<std::string_view> media_type_for_name(std::string_view name);

// {"p":…,"s":…,"m":…[,"t":…][,"d":…]}, compact.
void serialize_manifest_item(JsonWriter& w, const ManifestItem& item);
std::string serialize_manifest_item(const ManifestItem& item);

// Object (any order, unknown members skipped, t/d absent or null) or array
// [p, s, m, t?, d?].
JsonResult<ManifestItem> read_manifest_item(JsonValue v);

// ceil(size / chunk), saturated at kChunkCountSaturated.
ChunkCount chunk_count(ByteCount size, ChunkSize chunk);
// Sum of chunk_count over the items, in 64 bits.
TotalChunkCount manifest_chunk_count(std::span<const ManifestItem> items, ChunkSize chunk);
// Length of chunk `index` of a file of `size` bytes: min(chunk, size - index*chunk),
// 0 for an index past the end.
ChunkLength chunk_length(ByteCount size, ChunkSize chunk, ChunkIndex index);
// Bytes the receiver holds of one item on resumption: the whole size when it
// has the file complete (or skipped it), else the lengths of its verified chunks.
ByteCount held_bytes(const ManifestItem& item, ChunkSize chunk, bool complete,
                     std::span<const ChunkIndex> verified_chunks);

// 64 lowercase hex digits: SHA-256 over "p\ns\nm\nd\n" of every item in order
// (d = 0 when absent; t takes no part).
std::string transfer_fingerprint(std::span<const ManifestItem> items);

// What the offer announced about its manifest.
struct ManifestTotals {
  FileCount files = 0;
  ByteCount size = 0;
  ChunkSize chunk = 0;
};

// Accepts the joined manifest only when it matches the offer and `hash`:
// item count, fingerprint, size sum (no overflow, fits i64), every path a
// valid relative path and unique, every chunk count below the saturation
// value, no folder with a size. Fails with the code "invalid".
Status check_manifest(std::span<const ManifestItem> items, const ManifestTotals& offer,
                      std::string_view hash);

}  // namespace kovalin::protocol
