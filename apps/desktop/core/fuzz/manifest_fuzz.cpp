// Manifest items from a peer. The input is one JSON text: an item, or a list
// of items that is then judged as a whole manifest. Whatever reads must
// re-encode to a text that reads back equal; the chunk arithmetic and the
// consistency check must hold for any values.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/manifest.hpp"

using namespace kovalin::protocol;

namespace {

void round_trip(const ManifestItem& item) {
  auto text = serialize_manifest_item(item);
  auto doc = parse_strict(text);
  if (!doc) __builtin_trap();
  auto back = read_manifest_item(doc->root());
  if (!back || *back != item) __builtin_trap();
}

void check_geometry(const ManifestItem& item, ChunkSize chunk) {
  ChunkCount n = chunk_count(item.s, chunk);
  if (n == kChunkCountSaturated) return;
  // n chunks cover the file and n - 1 do not.
  if (static_cast<unsigned __int128>(n) * chunk < item.s) __builtin_trap();
  if (n > 0 && static_cast<unsigned __int128>(n - 1) * chunk >= item.s) __builtin_trap();
  if (n > 0 && chunk_length(item.s, chunk, n - 1) == 0) __builtin_trap();
  if (chunk_length(item.s, chunk, n) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_strict(text);
  if (!doc) return 0;
  // A chunk size from the input's length, never 0.
  const ChunkSize chunk = static_cast<ChunkSize>(65536u + (size % 4) * 1048576u);

  if (auto item = read_manifest_item(doc->root())) {
    round_trip(*item);
    check_geometry(*item, chunk);
  }
  if (doc->root().kind() != JsonKind::array) return 0;
  std::vector<ManifestItem> items;
  for (JsonValue e : doc->root().elements()) {
    auto item = read_manifest_item(e);
    if (!item) return 0;
    round_trip(*item);
    check_geometry(*item, chunk);
    items.push_back(std::move(*item));
  }
  ByteCount total = 0;
  for (const auto& item : items) total += item.s;
  ManifestTotals offer{static_cast<FileCount>(items.size()), total, chunk};
  (void)manifest_chunk_count(items, chunk);
  (void)check_manifest(items, offer, transfer_fingerprint(items));
  return 0;
}
