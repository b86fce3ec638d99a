/*
 * Builds, writes, reads and checks manifest items and does the chunk arithmetic for them. Local
 * entries come in through make_manifest_item and received ones through read_manifest_item, which
 * looks at single members only; path rules, uniqueness and sums wait for check_manifest over the
 * whole list. Chunk counts and lengths derive from item size and chunk size alone, so equal inputs
 * give equal cuts on both sides of a transfer. No function keeps state between calls.
 */
#include "protocol/manifest.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <unordered_set>

#include "common/digest.hpp"
#include "common/encoding.hpp"
#include "validation/path.hpp"
#include "validation/text.hpp"

namespace kovalin::protocol {

namespace {

// Both views point at string literals, so the type handed out by media_type_for_name stays valid
// for the whole run.
struct MediaType {
  std::string_view ext;
  std::string_view type;
};

// Sorted by extension for binary search. Common types only: the receiver
// merely stores and shows the text.
constexpr std::array<MediaType, 72> kMediaTypes{{
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apk", "application/vnd.android.package-archive"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c++"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"deb", "application/vnd.debian.binary-package"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"epub", "application/epub+zip"},
    {"exe", "application/vnd.microsoft.portable-executable"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ics", "text/calendar"},
    {"iso", "application/x-iso9660-image"},
    {"jar", "application/java-archive"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"msi", "application/x-msi"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"py", "text/x-python"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"xz", "application/x-xz"},
    {"zip", "application/zip"},
}};

// The binary search needs this order, so a misplaced entry stops the build. An array size larger
// than the list would leave empty extensions at the end and fail here too.
static_assert(std::ranges::is_sorted(kMediaTypes, {}, &MediaType::ext));

// The text every writer and the fingerprint see for a path.
std::string valid_path(std::string_view p) { return validation::to_valid_utf8(p); }

}  // namespace

// "Photo.JPG" is looked up as "jpg" and gives image/jpeg, "a.tar.gz" is looked up as "gz", and
// "name." or a name without a dot gives nothing.
std::optional<std::string_view> media_type_for_name(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto ext = name.substr(dot + 1);
  // The limit is the size of lower below, so the two must change together; the longest extension
  // in the table, "woff2", has 5 characters.
  if (ext.empty() || ext.size() > 8) return std::nullopt;
  char lower[8];
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view key(lower, ext.size());
  auto it = std::ranges::lower_bound(kMediaTypes, key, {}, &MediaType::ext);
  // lower_bound returns the first extension not less than key, which may be another one: "jpe"
  // lands on "jpeg" and must give nothing.
  if (it == kMediaTypes.end() || it->ext != key) return std::nullopt;
  return it->type;
}

ManifestItem make_manifest_item(std::string_view relative_path, ItemSize size, ItemModified modified,
                                bool is_folder) {
  ManifestItem item;
  item.p = valid_path(relative_path);
  // check_manifest refuses a folder with a size, so whatever size the caller passes for one is
  // dropped.
  item.s = is_folder ? 0 : size;
  item.m = modified < 0 ? 0 : modified;
  if (is_folder) {
    item.d = 1;
  } else {
    auto slash = item.p.rfind('/');
    auto name = slash == std::string::npos ? std::string_view(item.p) : std::string_view(item.p).substr(slash + 1);
    if (auto type = media_type_for_name(name)) item.t = std::string(*type);
  }
  return item;
}

void serialize_manifest_item(JsonWriter& w, const ManifestItem& item) {
  w.begin_object();
  w.key("p").string(item.p);
  w.key("s").uint(item.s);
  w.key("m").sint(item.m);
  if (item.t) w.key("t").string(*item.t);
  if (item.d) w.key("d").uint(*item.d);
  w.end_object();
}

std::string serialize_manifest_item(const ManifestItem& item) { return json_text(serialize_manifest_item, item); }

JsonResult<ManifestItem> read_manifest_item(JsonValue v) {
  static constexpr std::array<std::string_view, 5> names{"p", "s", "m", "t", "d"};
  auto bound = bind_members(v, names, "struct ManifestItem with 5 elements");
  if (!bound) return std::unexpected(std::move(bound.error()));
  // p, s and m are the least an array must hold; t and d sit at the end and may be left off.
  if (bound->from_array && bound->array_size < 3)
    return std::unexpected(invalid_length(bound->array_size, "struct ManifestItem with 5 elements"));

  // libstdc++ 12's std::expected has no and_then.
  auto required = [&](std::size_t i, std::string_view name, auto read) -> decltype(read(JsonValue{})) {
    // A missing member and a wrongly typed one both come back as an error in the result type of
    // read, so one lambda serves texts and numbers.
    auto v = bound->required(i, name);
    if (!v) return std::unexpected(std::move(v.error()));
    return read(*v);
  };
  ManifestItem item;
  auto p = required(0, "p", read_string);
  if (!p) return std::unexpected(std::move(p.error()));
  item.p = std::string(*p);
  auto s = required(1, "s", read_uint<ItemSize>);
  if (!s) return std::unexpected(std::move(s.error()));
  item.s = *s;
  auto m = required(2, "m", read_int<ItemModified>);
  if (!m) return std::unexpected(std::move(m.error()));
  item.m = *m;
  if (auto t = bound->optional(3)) {
    auto text = read_string(*t);
    if (!text) return std::unexpected(std::move(text.error()));
    item.t = std::string(*text);
  }
  if (auto d = bound->optional(4)) {
    auto mark = read_uint<FolderMark>(*d);
    if (!mark) return std::unexpected(std::move(mark.error()));
    item.d = *mark;
  }
  return item;
}

ChunkCount chunk_count(ByteCount size, ChunkSize chunk) {
  if (chunk == 0) return size == 0 ? 0 : kChunkCountSaturated;
  // Rounds up through the remainder because adding chunk - 1 first could wrap near 2^64. 150000
  // bytes at 65536 give 2 full chunks and 18928 bytes over, so 3.
  ByteCount n = size / chunk + (size % chunk != 0 ? 1 : 0);
  return n > kChunkCountSaturated - 1 ? kChunkCountSaturated : static_cast<ChunkCount>(n);
}

TotalChunkCount manifest_chunk_count(std::span<const ManifestItem> items, ChunkSize chunk) {
  TotalChunkCount total = 0;
  for (const auto& item : items) total += chunk_count(item.s, chunk);
  return total;
}

ChunkLength chunk_length(ByteCount size, ChunkSize chunk, ChunkIndex index) {
  ByteCount start = static_cast<ByteCount>(index) * chunk;  // < 2^64: both factors < 2^32
  // 150000 bytes at 65536: index 2 starts at 131072 and has 18928 bytes, index 3 starts at 196608
  // and gives 0. The test also keeps size - start from wrapping.
  if (start >= size) return 0;
  return static_cast<ChunkLength>(std::min<ByteCount>(chunk, size - start));
}

ByteCount held_bytes(const ManifestItem& item, ChunkSize chunk, bool complete,
                     std::span<const ChunkIndex> verified_chunks) {
  if (complete) return item.s;
  ByteCount sum = 0;
  // Each listed index is added, so a repeated one counts twice; one past the end adds 0.
  for (ChunkIndex c : verified_chunks) sum += chunk_length(item.s, chunk, c);
  return sum;
}

std::string transfer_fingerprint(std::span<const ManifestItem> items) {
  Sha256 h;
  // Room for any 64-bit number: at most 20 digits, or a sign and 19. to_chars therefore cannot run
  // out of space, and as it writes no terminator, the length comes from r.ptr.
  char num[24];
  auto feed_number = [&](auto n) {
    auto r = std::to_chars(num, num + sizeof num, n);
    h.update(std::string_view(num, static_cast<std::size_t>(r.ptr - num)));
    h.update("\n");
  };
  // A file "a.txt" of 5 bytes with time 0 feeds the lines a.txt, 5, 0 and 0. The same items in
  // another order give another fingerprint.
  for (const auto& item : items) {
    if (validation::is_valid_utf8(item.p)) h.update(item.p);
    else h.update(valid_path(item.p));
    h.update("\n");
    feed_number(item.s);
    feed_number(item.m);
    feed_number(static_cast<unsigned>(item.d.value_or(0)));
  }
  auto digest = h.finish();
  return hex_lower(digest);
}

Status check_manifest(std::span<const ManifestItem> items, const ManifestTotals& offer,
                      std::string_view hash) {
  auto invalid = [] { return fail(Errc::invalid); };
  // The cheap count test comes before hashing the whole list, and the rules per item run only on a
  // list whose fingerprint matches.
  if (items.size() != offer.files) return invalid();
  if (transfer_fingerprint(items) != hash) return invalid();
  ByteCount total = 0;
  // Holds views into items, which outlives the set, so no path is copied.
  std::unordered_set<std::string_view> paths;
  paths.reserve(items.size());
  for (const auto& item : items) {
    // The builtin returns true when the sum does not fit, so the loop never goes on with a wrapped
    // total.
    if (__builtin_add_overflow(total, item.s, &total)) return invalid();
    if (item.d && item.s > 0) return invalid();
    if (chunk_count(item.s, offer.chunk) >= kChunkCountSaturated) return invalid();
    if (!validation::split_relative_path(item.p)) return invalid();
    if (!paths.insert(item.p).second) return invalid();
  }
  if (total != offer.size || total > static_cast<ByteCount>(std::numeric_limits<std::int64_t>::max()))
    return invalid();
  return {};
}

}  // namespace kovalin::protocol
