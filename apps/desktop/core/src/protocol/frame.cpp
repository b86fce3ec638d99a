/*
 * Builds and parses binary chunk frames and puts received chunks back together. Both encoders
 * share make_frame; decode_frame sorts a message by its type byte into one of two variants, which
 * ChunkAssembler::accept then takes in arrival order. The assembler carries state from call to
 * call: a piece at offset 0 opens a chunk, later pieces extend it and its running hash, and the
 * digest frame closes it.
 */
#include "protocol/frame.hpp"

#include <cstring>

#include "protocol/manifest.hpp"

namespace kovalin::protocol {

namespace {

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get_u32(const std::uint8_t* p) {
  // Each byte is widened before the shift; a plain uint8_t would become a signed int, and a top
  // byte of 0x80 or more would reach its sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Allocates the frame once at its final size; the payload is written once.
Bytes make_frame(std::uint8_t type, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                 std::span<const std::uint8_t> payload) {
  Bytes out;
  out.reserve(kFrameHeaderSize + payload.size());
  out.resize(kFrameHeaderSize);
  std::uint8_t* h = out.data();
  h[0] = type;
  put_u32(h + 1, a);
  put_u32(h + 5, b);
  put_u32(h + 9, c);
  put_u32(h + 13, d);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

Result<DecodedFrame> decode_frame(SharedBytes message) {
  if (!message || message->size() < kFrameHeaderSize) return fail(Errc::short_frame);
  const std::uint8_t* p = message->data();
  std::uint32_t s = get_u32(p + 1), f = get_u32(p + 5), c = get_u32(p + 9), n = get_u32(p + 13);
  if (p[0] == kDataFrameType) {
    // Taken before the move below, which leaves message empty.
    std::size_t len = message->size() - kFrameHeaderSize;
    return DataPiece{s, f, c, n, SharedPiece(std::move(message), kFrameHeaderSize, len)};
  }
  if (p[0] == kDigestFrameType && message->size() == kDigestFrameSize) {
    ChunkDigest d{s, f, c, n, {}};
    std::memcpy(d.digest.data(), p + kFrameHeaderSize, d.digest.size());
    return d;
  }
  return fail(Errc::unknown_frame);
}

Result<DecodedFrame> decode_frame(Bytes message) {
  return decode_frame(std::make_shared<const Bytes>(std::move(message)));
}

Bytes encode_data_frame(TransferNumber transfer, FileIndex file, ChunkIndex chunk, PieceOffset offset,
                        std::span<const std::uint8_t> piece) {
  return make_frame(kDataFrameType, transfer, file, chunk, offset, piece);
}

Bytes encode_digest_frame(TransferNumber transfer, FileIndex file, ChunkIndex chunk, ChunkLength length,
                          const Sha256Digest& digest) {
  return make_frame(kDigestFrameType, transfer, file, chunk, length, digest);
}

std::optional<ChunkLength> expected_chunk_length(ByteCount size, ChunkSize chunk_size, ChunkIndex chunk) {
  // A chunk that exists is never empty: an empty file has no chunks.
  ChunkLength n = chunk_length(size, chunk_size, chunk);
  // With size 100000 and chunk_size 65536, index 1 gives 34464 and index 2 nothing.
  if (n == 0) return std::nullopt;
  return n;
}

std::string file_root(std::span<const Sha256Digest> chunk_digests) {
  Sha256 h;
  for (const auto& d : chunk_digests) h.update(d);
  return base64url_encode(h.finish());
}

Result<std::optional<AssembledChunk>> ChunkAssembler::accept(const DecodedFrame& frame,
                                                             ChunkLength expected_length) {
  // Drops the partial chunk, so after an error pieces are refused until one at offset 0 starts
  // anew.
  auto violation = [this] {
    active_ = false;
    bytes_.clear();
    hash_.reset();
    return fail(Errc::protocol);
  };
  if (const auto* piece = std::get_if<DataPiece>(&frame)) {
    // Also applies while another chunk is open: its bytes and hash are discarded without an error.
    if (piece->offset == 0) {
      active_ = true;
      file_ = piece->file;
      chunk_ = piece->chunk;
      bytes_.clear();
      // A peer names the length; the caller has bounded it by the chunk size.
      bytes_.reserve(expected_length);
      hash_.emplace();
    }
    // The size test ahead of the subtraction keeps it from wrapping, as expected_length is passed
    // anew on each call. With 40000 expected and 32768 held, 7232 more bytes fit and 7233 do not.
    if (!active_ || piece->file != file_ || piece->chunk != chunk_ || piece->offset != bytes_.size() ||
        bytes_.size() > expected_length ||
        piece->piece.size() > expected_length - bytes_.size()) {
      return violation();
    }
    auto b = piece->piece.bytes();
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    hash_->update(b);
    return std::optional<AssembledChunk>{};
  }
  const auto& dg = std::get<ChunkDigest>(frame);
  // Without an earlier piece at offset 0 active_ is false, so a lone digest is refused even for
  // length 0.
  if (!active_ || dg.file != file_ || dg.chunk != chunk_ || dg.length != expected_length ||
      bytes_.size() != expected_length) {
    return violation();
  }
  AssembledChunk out{file_, chunk_, std::move(bytes_), false, dg.digest};
  // A wrong hash is not a violation: the chunk is still returned, with digest_matches false for
  // the caller to judge.
  out.digest_matches = hash_->finish() == dg.digest;
  active_ = false;
  bytes_ = Bytes{};
  hash_.reset();
  return std::optional<AssembledChunk>{std::move(out)};
}

}  // namespace kovalin::protocol
