#pragma once
// Binary chunk frames of the data channel "kovalin/1".
//
// Layout: a 17-byte header (type byte, then transfer number, file index,
// chunk index and a fourth number, each unsigned 32-bit big-endian) and a
// payload. Type 1 (data) carries one piece of a chunk, the fourth number
// being the piece's offset within the chunk; type 2 (digest) closes a chunk
// with its 32-byte SHA-256, the fourth number being the chunk's length.
//
// Ownership: `decode_frame` takes the received message; a `DataPiece` keeps
// the message alive through a shared reference and its piece points into it,
// so decoding never copies the payload. Encoders allocate once, at the exact
// size. Nothing here throws (allocation failure aside) or takes a lock.
//
// The codec passes any 32-bit values through; whether they fit the transfer
// is the receiver's question, answered by `ChunkAssembler` and the caller.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "common/digest.hpp"
#include "common/encoding.hpp"
#include "common/error.hpp"
#include "protocol/widths.hpp"

namespace kovalin::protocol {

inline constexpr std::uint8_t kDataFrameType = 1;
inline constexpr std::uint8_t kDigestFrameType = 2;
inline constexpr std::size_t kFrameHeaderSize = 17;
inline constexpr std::size_t kDigestFrameSize = kFrameHeaderSize + 32;
// A chunk travels in pieces of this size (the last one holds the rest).
inline constexpr std::uint32_t kPieceSize = 32768;

using SharedBytes = std::shared_ptr<const Bytes>;

// A view into a received message that keeps the message alive.
class SharedPiece {
 public:
  SharedPiece() = default;
  SharedPiece(SharedBytes owner, std::size_t offset, std::size_t length)
      : owner_(std::move(owner)), offset_(offset), length_(length) {}
  std::span<const std::uint8_t> bytes() const {
    return owner_ ? std::span(owner_->data() + offset_, length_) : std::span<const std::uint8_t>{};
  }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  SharedBytes owner_;
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
};

struct DataPiece {
  TransferNumber transfer = 0;  // `s`
  FileIndex file = 0;           // `f`
  ChunkIndex chunk = 0;         // `c`
  PieceOffset offset = 0;       // byte offset of the piece within the chunk
  SharedPiece piece;
};

struct ChunkDigest {
  TransferNumber transfer = 0;
  FileIndex file = 0;
  ChunkIndex chunk = 0;
  ChunkLength length = 0;  // length of the whole chunk in bytes
  Sha256Digest digest{};
};

using DecodedFrame = std::variant<DataPiece, ChunkDigest>;

// Errors: "short frame" (16 bytes or fewer), "unknown frame" (type other
// than 1 and 2, or a digest frame that is not exactly 49 bytes).
Result<DecodedFrame> decode_frame(SharedBytes message);
Result<DecodedFrame> decode_frame(Bytes message);

Bytes encode_data_frame(TransferNumber transfer, FileIndex file, ChunkIndex chunk, PieceOffset offset,
                        std::span<const std::uint8_t> piece);
Bytes encode_digest_frame(TransferNumber transfer, FileIndex file, ChunkIndex chunk, ChunkLength length,
                          const Sha256Digest& digest);

// Calls emit(frame) for every frame of one chunk in sending order: data
// frames for pieces 0, 1, ... (an empty chunk has none), then the digest frame.
template <class Emit>
void for_each_chunk_frame(TransferNumber transfer, FileIndex file, ChunkIndex chunk,
                          std::span<const std::uint8_t> bytes, const Sha256Digest& digest, Emit&& emit) {
  for (std::size_t off = 0; off < bytes.size(); off += kPieceSize) {
    auto piece = bytes.subspan(off, std::min<std::size_t>(kPieceSize, bytes.size() - off));
    emit(encode_data_frame(transfer, file, chunk, static_cast<PieceOffset>(off), piece));
  }
  emit(encode_digest_frame(transfer, file, chunk, static_cast<ChunkLength>(bytes.size()), digest));
}

// Length of chunk `chunk` of a file of `size` bytes cut at `chunk_size`
// (> 0); nothing when the file has no such chunk.
std::optional<ChunkLength> expected_chunk_length(ByteCount size, ChunkSize chunk_size, ChunkIndex chunk);

// File root: SHA-256 over the chunk digests in chunk order, Base64url (43
// characters). No chunks (an empty file) gives the root of empty input.
std::string file_root(std::span<const Sha256Digest> chunk_digests);

// A chunk whose digest frame arrived.
struct AssembledChunk {
  FileIndex file = 0;
  ChunkIndex chunk = 0;
  Bytes bytes;
  bool digest_matches = false;
  Sha256Digest digest{};  // as the sender announced it
};

// The receiver's rule on frame sequences: one chunk is assembled at a time.
// A data piece at offset 0 starts the chunk it names afresh; every other
// piece must continue the chunk being assembled exactly where it stands and
// must not overrun its expected length; a digest frame must name that chunk,
// give its expected length and follow exactly that many bytes. The caller
// checks first that the file index and chunk index name a file waiting for
// data and a chunk of it, and passes that chunk's expected length.
// Violations give the error "protocol". Not thread-safe: one per transfer.
class ChunkAssembler {
 public:
  // Nothing while the chunk is still incomplete; the chunk once its digest
  // frame arrived (the assembler is then empty again).
  Result<std::optional<AssembledChunk>> accept(const DecodedFrame& frame, ChunkLength expected_length);

  bool assembling() const { return active_; }

 private:
  bool active_ = false;
  FileIndex file_ = 0;
  ChunkIndex chunk_ = 0;
  Bytes bytes_;
  std::optional<Sha256> hash_;
};

}  // namespace kovalin::protocol
