// Chunk frame codec throughput for full 32 KiB pieces.
#include <benchmark/benchmark.h>

#include "protocol/frame.hpp"

using namespace kovalin;
using namespace kovalin::protocol;

namespace {

Bytes payload() { return Bytes(kPieceSize, 0x5A); }

void BM_EncodeDataFrame(benchmark::State& state) {
  const Bytes piece = payload();
  for (auto _ : state) {
    Bytes frame = encode_data_frame(1, 2, 3, 32768, piece);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPieceSize);
}
BENCHMARK(BM_EncodeDataFrame);

// A message as the transport hands it over (shared), decoded in place.
void BM_DecodeDataFrame(benchmark::State& state) {
  auto message = std::make_shared<const Bytes>(encode_data_frame(1, 2, 3, 32768, payload()));
  for (auto _ : state) {
    auto frame = decode_frame(message);
    benchmark::DoNotOptimize(std::get<DataPiece>(*frame).piece.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPieceSize);
}
BENCHMARK(BM_DecodeDataFrame);

// The whole way of one piece: encode, hand the buffer over by move, decode,
// read the piece.
void BM_EncodeDecodeDataFrame(benchmark::State& state) {
  const Bytes piece = payload();
  for (auto _ : state) {
    auto frame = decode_frame(encode_data_frame(1, 2, 3, 0, piece));
    const auto& p = std::get<DataPiece>(*frame).piece;
    benchmark::DoNotOptimize(p.bytes()[p.size() - 1]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPieceSize);
}
BENCHMARK(BM_EncodeDecodeDataFrame);

void BM_DecodeDigestFrame(benchmark::State& state) {
  auto message = std::make_shared<const Bytes>(encode_digest_frame(1, 2, 3, 1 << 20, Sha256Digest{}));
  for (auto _ : state) {
    auto frame = decode_frame(message);
    benchmark::DoNotOptimize(std::get<ChunkDigest>(*frame).digest);
  }
}
BENCHMARK(BM_DecodeDigestFrame);

}  // namespace
