/*
 * Pins the byte layout of data and digest frames and the rules for joining them into chunks again.
 * Most tests follow one path: an encoder builds the bytes, decode_frame turns them into a
 * DataPiece or a ChunkDigest, and ChunkAssembler takes these in order until the digest closes the
 * chunk. Handwritten bytes and lengths test the decoder apart from the encoder, since a round trip
 * alone would hide an error common to both. Chunk lengths and the root hash over the chunk digests
 * are checked separately.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "protocol/frame.hpp"

namespace kovalin::protocol {
namespace {

Bytes bytes_of(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Since 7 is odd, the values run through all 256 bytes before they repeat, so data shifted by less
// than 256 bytes does not compare equal.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// The filler makes the number fields meaningless, which is fine where length and type alone
// decide. A total of 0 leaves no byte for the type, hence the check.
Bytes with_header(int type, std::size_t total) {
  Bytes m(total, 0xAB);
  if (!m.empty()) m[0] = static_cast<std::uint8_t>(type);
  return m;
}

TEST(DecodeFrame, LengthAndTypeTable) {
  // Below 17 bytes the answer is "short frame". From there on a data frame may have any length,
  // but a digest frame must have exactly 49 bytes, 17 of header and 32 of digest; other lengths
  // get the same error as an unknown type.
  struct Case {
    const char* name;
    Bytes message;
    const char* error;  // nullptr: decodes
    bool is_data;
    std::size_t piece_size;
  } cases[] = {
      {"empty", {}, "short frame", false, 0},
      {"16 bytes", with_header(1, 16), "short frame", false, 0},
      {"17-byte data frame has empty piece", with_header(1, 17), nullptr, true, 0},
      {"full piece", with_header(1, 17 + 32768), nullptr, true, 32768},
      {"no piece limit in the codec", with_header(1, 17 + 32769), nullptr, true, 32769},
      {"49-byte digest", with_header(2, 49), nullptr, false, 0},
      {"48-byte digest", with_header(2, 48), "unknown frame", false, 0},
      {"50-byte digest", with_header(2, 50), "unknown frame", false, 0},
      {"17-byte digest", with_header(2, 17), "unknown frame", false, 0},
      {"type 0", with_header(0, 49), "unknown frame", false, 0},
      {"type 3", with_header(3, 49), "unknown frame", false, 0},
      {"type 255", with_header(255, 60), "unknown frame", false, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode_frame(c.message);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(std::holds_alternative<DataPiece>(*r), c.is_data);
    if (c.is_data) {
      EXPECT_EQ(std::get<DataPiece>(*r).piece.size(), c.piece_size);
    }
  }
}

TEST(DecodeFrame, NumbersAreBigEndian) {
  // One type byte, four numbers of four bytes each, then the piece. The bytes 0, 0, 1, 0 must read
  // as 256; in little-endian order they would give 65536.
  Bytes m = bytes_of({1, 0, 0, 1, 0, 0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0, 9});
  auto r = decode_frame(m);
  ASSERT_TRUE(r);
  const auto& p = std::get<DataPiece>(*r);
  EXPECT_EQ(p.transfer, 256u);
  EXPECT_EQ(p.file, 0x12345678u);
  EXPECT_EQ(p.chunk, 0xFFFFFFFFu);
  EXPECT_EQ(p.offset, 32768u);
  ASSERT_EQ(p.piece.size(), 1u);
  EXPECT_EQ(p.piece.bytes()[0], 9);
}

TEST(DecodeFrame, PieceSharesTheMessageAndOutlivesIt) {
  auto message = std::make_shared<const Bytes>(encode_data_frame(1, 2, 3, 0, pattern(100)));
  // Taken before the move below, which leaves message null.
  const std::uint8_t* storage = message->data();
  std::weak_ptr<const Bytes> watch = message;
  auto r = decode_frame(std::move(message));
  ASSERT_TRUE(r);
  DataPiece piece = std::get<DataPiece>(std::move(*r));
  // Overwriting the result destroys the frame it held, so from here piece alone must keep the
  // message alive.
  r = fail(Error("gone"));
  EXPECT_EQ(piece.piece.bytes().data(), storage + kFrameHeaderSize);  // no copy
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(Bytes(piece.piece.bytes().begin(), piece.piece.bytes().end()), pattern(100));
  // Dropping the last piece must free the message, which shows that nothing else held on to it.
  piece = DataPiece{};
  EXPECT_TRUE(watch.expired());
}

TEST(Encode, RoundTripsBothTypes) {
  const Bytes payload = pattern(32768);
  // 0xDEADBEEF has its top bit set, so a number squeezed through a signed type on the way would be
  // noticed.
  Bytes data = encode_data_frame(0xDEADBEEF, 7, 0x01020304, 32768, payload);
  ASSERT_EQ(data.size(), 17 + payload.size());
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), bytes_of({1, 0xDE, 0xAD, 0xBE, 0xEF}));
  auto d = decode_frame(data);
  ASSERT_TRUE(d);
  const auto& p = std::get<DataPiece>(*d);
  EXPECT_EQ(std::tie(p.transfer, p.file, p.chunk, p.offset),
            std::make_tuple(0xDEADBEEFu, 7u, 0x01020304u, 32768u));
  EXPECT_EQ(Bytes(p.piece.bytes().begin(), p.piece.bytes().end()), payload);

  const Sha256Digest digest = sha256(payload);
  // The length 32769 differs from the 32768 bytes hashed: the codec carries the number as given
  // and leaves comparing it to the assembler.
  Bytes dg = encode_digest_frame(1, 2, 3, 32769, digest);
  ASSERT_EQ(dg.size(), kDigestFrameSize);
  auto back = decode_frame(dg);
  ASSERT_TRUE(back);
  const auto& cd = std::get<ChunkDigest>(*back);
  EXPECT_EQ(std::tie(cd.transfer, cd.file, cd.chunk, cd.length), std::make_tuple(1u, 2u, 3u, 32769u));
  EXPECT_EQ(cd.digest, digest);

  EXPECT_EQ(encode_data_frame(1, 2, 3, 0, {}).size(), kFrameHeaderSize);
}

TEST(ChunkFrames, ChunkOfOneBytePastAPieceIsTwoDataFramesAndADigest) {
  // The smallest chunk that needs a second data frame: 32768 bytes and then 1.
  const Bytes chunk = pattern(32769);
  std::vector<DecodedFrame> frames;
  for_each_chunk_frame(5, 1, 4, chunk, sha256(chunk), [&](Bytes f) { frames.push_back(*decode_frame(std::move(f))); });
  ASSERT_EQ(frames.size(), 3u);
  const auto& a = std::get<DataPiece>(frames[0]);
  const auto& b = std::get<DataPiece>(frames[1]);
  const auto& d = std::get<ChunkDigest>(frames[2]);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(a.piece.size(), 32768u);
  EXPECT_EQ(b.offset, 32768u);
  EXPECT_EQ(b.piece.size(), 1u);
  EXPECT_EQ(d.length, 32769u);

  ChunkAssembler asm_;
  std::optional<AssembledChunk> done;
  for (const auto& f : frames) {
    // There are three outcomes: an error, success with an empty optional while the chunk is
    // unfinished, and success with the chunk. That is why the result is dereferenced twice below.
    auto r = asm_.accept(f, 32769);
    ASSERT_TRUE(r);
    if (*r) done = std::move(**r);
  }
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->digest_matches);
  EXPECT_EQ(done->bytes, chunk);
  EXPECT_EQ(std::tie(done->file, done->chunk), std::make_tuple(1u, 4u));
  EXPECT_FALSE(asm_.assembling());
}

TEST(ChunkFrames, ExpectedChunkLength) {
  // 100 bytes in chunks of 64 leave 36 for chunk 1, and chunk 2 would start at 128, past the end.
  // A file that divides evenly ends in a full chunk, not an empty one.
  EXPECT_EQ(expected_chunk_length(100, 64, 0), 64u);
  EXPECT_EQ(expected_chunk_length(100, 64, 1), 36u);
  EXPECT_EQ(expected_chunk_length(100, 64, 2), std::nullopt);
  EXPECT_EQ(expected_chunk_length(0, 64, 0), std::nullopt);
  EXPECT_EQ(expected_chunk_length(128, 64, 1), 64u);
  // This chunk starts near 2^55, so the product of index and chunk size must be formed in 64 bits.
  EXPECT_EQ(expected_chunk_length(~0ull, 8388608, 0xFFFFFFFF), 8388608u);
}

TEST(FileRoot, OverChunkDigestsInOrder) {
  EXPECT_EQ(file_root({}), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");  // SHA-256 of nothing
  const Sha256Digest d0 = sha256("chunk0"), d1 = sha256("chunk1");
  const Sha256Digest both[] = {d0, d1};
  const Sha256Digest swapped[] = {d1, d0};
  // The root hashes the raw 32-byte digests end to end, not their text form.
  Bytes joined(d0.begin(), d0.end());
  joined.insert(joined.end(), d1.begin(), d1.end());
  EXPECT_EQ(file_root(both), base64url_encode(sha256(joined)));
  // 32 bytes are 256 bits, which take 43 characters of six bits when no padding is added.
  EXPECT_EQ(file_root(both).size(), 43u);
  EXPECT_NE(file_root(both), file_root(swapped));
}

// Feeds a script of frames to one assembler; each row names the step that
// must fail with "protocol" (or -1 when every step must pass).
TEST(ChunkAssembler, FrameSequenceRules) {
  const Bytes chunk = pattern(40010);  // room for the overrun row
  // Covers the first 40000 bytes only, the chunk length every row hands to accept().
  const auto digest = sha256(std::span(chunk).first(40000));
  auto piece = [&](std::uint32_t f, std::uint32_t c, std::size_t off, std::size_t len) -> DecodedFrame {
    return *decode_frame(encode_data_frame(9, f, c, static_cast<std::uint32_t>(off),
                                           std::span(chunk).subspan(off, len)));
  };
  auto dig = [&](std::uint32_t f, std::uint32_t c, std::uint32_t len) -> DecodedFrame {
    return *decode_frame(encode_digest_frame(9, f, c, len, digest));
  };
  // Offset 0 starts afresh at any time, even for another chunk. Any other offset must continue the
  // same file and chunk exactly where the last piece ended, and the digest must come when all
  // 40000 bytes are there. In the overrun row 32768 + 7232 already fill the chunk, so a piece from
  // 39999 to 40001 must fail.
  struct Case {
    const char* name;
    std::vector<DecodedFrame> frames;
    int failing_step;
  } cases[] = {
      {"in order", {piece(0, 0, 0, 32768), piece(0, 0, 32768, 7232), dig(0, 0, 40000)}, -1},
      {"offset 0 restarts", {piece(0, 0, 0, 32768), piece(0, 0, 0, 32768), piece(0, 0, 32768, 7232), dig(0, 0, 40000)}, -1},
      {"restart on another chunk", {piece(0, 0, 0, 100), piece(0, 1, 0, 32768), piece(0, 1, 32768, 7232), dig(0, 1, 40000)}, -1},
      {"piece without a start", {piece(0, 0, 32768, 7232)}, 0},
      {"gap", {piece(0, 0, 0, 1000), piece(0, 0, 2000, 1000)}, 1},
      {"other chunk mid-way", {piece(0, 0, 0, 1000), piece(0, 1, 1000, 1000)}, 1},
      {"other file mid-way", {piece(0, 0, 0, 1000), piece(1, 0, 1000, 1000)}, 1},
      {"overrun", {piece(0, 0, 0, 32768), piece(0, 0, 32768, 7233 - 1), piece(0, 0, 39999, 2)}, 2},
      {"digest too early", {piece(0, 0, 0, 32768), dig(0, 0, 40000)}, 1},
      {"digest with wrong length", {piece(0, 0, 0, 32768), piece(0, 0, 32768, 7232), dig(0, 0, 39999)}, 2},
      {"digest for another chunk", {piece(0, 0, 0, 32768), piece(0, 0, 32768, 7232), dig(0, 1, 40000)}, 2},
      {"digest with nothing assembled", {dig(0, 0, 40000)}, 0},
      {"piece after a finished chunk", {piece(0, 0, 0, 32768), piece(0, 0, 32768, 7232), dig(0, 0, 40000), piece(0, 0, 32768, 1)}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new assembler for each row keeps a half-built chunk from leaking into the next one.
    ChunkAssembler a;
    int failed_at = -1;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      auto r = a.accept(c.frames[i], 40000);
      if (!r) {
        // Every refusal has the same text, so the step number is what tells the rows apart.
        EXPECT_EQ(r.error().text(), "protocol");
        failed_at = static_cast<int>(i);
        break;
      }
      if (*r) {
        EXPECT_TRUE((*r)->digest_matches);
      }
    }
    EXPECT_EQ(failed_at, c.failing_step);
  }
}

TEST(ChunkAssembler, WrongDigestIsReportedNotFatal) {
  const Bytes chunk = pattern(10);
  ChunkAssembler a;
  ASSERT_TRUE(a.accept(*decode_frame(encode_data_frame(1, 0, 0, 0, chunk)), 10));
  // The frame fits in every number and only the hash is of other data. That yields a finished
  // chunk with digest_matches false and its bytes, not an error.
  auto r = a.accept(*decode_frame(encode_digest_frame(1, 0, 0, 10, sha256("other"))), 10);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r);
  EXPECT_FALSE((*r)->digest_matches);
  EXPECT_EQ((*r)->bytes, chunk);
  // The next chunk starts cleanly.
  ASSERT_TRUE(a.accept(*decode_frame(encode_data_frame(1, 0, 1, 0, chunk)), 10));
  auto ok = a.accept(*decode_frame(encode_digest_frame(1, 0, 1, 10, sha256(chunk))), 10);
  ASSERT_TRUE(ok && *ok);
  EXPECT_TRUE((*ok)->digest_matches);
}

}  // namespace
}  // namespace kovalin::protocol
