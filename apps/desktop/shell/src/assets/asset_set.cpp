/*
 * Looks up embedded files by exact key and decompresses them, checking each stream against the
 * size recorded for it. A lookup yields a pointer into the table, and decoding fills a fresh
 * buffer owned by the caller. Failures travel back as error values, with the asset key added on
 * the way.
 */
#include "assets/asset_set.hpp"

#include <brotli/decode.h>

#include <memory>
#include <string>

namespace kovalin::assets {
namespace {

Error longer_than(std::size_t expected_size) {
  return Error::message("brotli", "stream decodes to more than " + std::to_string(expected_size) + " bytes");
}

}  // namespace

// The pointer refers to the table's own storage, so it outlives this set object. If a key occurs
// twice, the first entry wins.
const AssetEntry* EmbeddedAssetSet::find(std::string_view key) const {
  // A handful of entries: a scan costs less than the decompression after it.
  for (const auto& entry : table_.entries) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

Result<Bytes> EmbeddedAssetSet::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return fail(Errc::not_found);
  return decode(*entry);
}

Result<Bytes> EmbeddedAssetSet::decode(const AssetEntry& entry) {
  auto bytes = brotli_decode(entry.stored, entry.decoded_size);
  // The low-level error knows nothing of the asset, so the key is put in front to tell which file
  // failed.
  if (!bytes) return fail(Error::message(entry.key, bytes.error().text()));
  return bytes;
}

// The returned views point into the table; only the vector is new. A page without a record gets
// just the global hashes.
std::vector<std::string_view> EmbeddedAssetSet::script_hashes(std::string_view page) const {
  std::vector<std::string_view> out(table_.script_hashes.begin(), table_.script_hashes.end());
  for (const auto& p : table_.page_hashes) {
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

Result<Bytes> brotli_decode(std::span<const std::uint8_t> stream, std::size_t expected_size) {
  // The deleter frees the decoder on each return path below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail(Error::message("brotli", "out of memory"));

  // One byte of room past the recorded size, so a stream that would decode
  // to more is caught instead of silently cut.
  Bytes out(expected_size + 1);
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  // One call is enough: the whole stream is passed in, so a request for more input can only mean
  // that it was cut short.
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  const std::size_t produced = out.size() - available_out;

  switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      return fail(Error("Unexpected EOF"));
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      // With an expected size of 10 the buffer holds 11 bytes. A stream of 12 or more ends here;
      // one of exactly 11 fits, reports success and is caught by the size check below.
      return fail(longer_than(expected_size));
    case BROTLI_DECODER_RESULT_ERROR:
    default:
      return fail(Error::message(
          "brotli", BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
  }
  // The decoder stops at the end of its stream and leaves trailing bytes unread, so success alone
  // does not prove that all input was used.
  if (available_in != 0) return fail(Error::message("brotli", "data after the end of the stream"));
  if (produced > expected_size) return fail(longer_than(expected_size));
  if (produced != expected_size) {
    return fail(Error::message("brotli", "stream decodes to " + std::to_string(produced) +
                                             " bytes, not " + std::to_string(expected_size)));
  }
  // Drops the spare byte, which was needed only to detect an oversized stream.
  out.resize(produced);
  return out;
}

}  // namespace kovalin::assets
