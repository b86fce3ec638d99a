// Reading a manifest of 200,000 items as a receiver does: every Manifest
// batch decoded, the items joined, then the whole list checked against the
// offer and its fingerprint. Peak heap is counted by the global allocator
// below, from the start of the read, so it is what the reading costs.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "protocol/control.hpp"
#include "protocol/manifest.hpp"

using namespace kovalin::protocol;

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  std::size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}
void counted_free(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

constexpr std::size_t kItems = 200000;
constexpr ChunkSize kChunk = 1 << 20;

struct Fixture {
  std::vector<std::string> batches;  // Manifest control texts as they arrive
  ManifestTotals offer;
  std::string hash;
  std::size_t text_bytes = 0;
};

// Paths like "Photos/2024/album-0123/IMG_0123456.jpg"; batches cut by the
// sender's rule (path bytes + 80 per item, sent once the estimate reaches 24577).
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    std::vector<ManifestItem> all;
    all.reserve(kItems);
    char path[96];
    for (std::size_t i = 0; i < kItems; ++i) {
      std::snprintf(path, sizeof path, "Photos/%zu/album-%04zu/IMG_%07zu.jpg", 2000 + i % 25, i / 500, i);
      all.push_back(make_manifest_item(path, 1000 + (i * 7919) % 5000000, 1700000000000 + static_cast<long>(i),
                                       false));
    }
    ByteCount total = 0;
    for (const auto& item : all) total += item.s;
    out.offer = {static_cast<FileCount>(kItems), total, kChunk};
    out.hash = transfer_fingerprint(all);
    control::Manifest batch{1, {}};
    std::size_t estimate = 0;
    for (auto& item : all) {
      estimate += item.p.size() + 80;
      batch.items.push_back(std::move(item));
      if (estimate >= 24577) {
        out.batches.push_back(serialize_control(batch));
        batch.items.clear();
        estimate = 0;
      }
    }
    if (!batch.items.empty()) out.batches.push_back(serialize_control(batch));
    for (const auto& b : out.batches) out.text_bytes += b.size();
    return out;
  }();
  return f;
}

std::vector<ManifestItem> read_all(const Fixture& f) {
  std::vector<ManifestItem> items;
  for (const auto& text : f.batches) {
    auto message = deserialize_control(text);
    if (!message) std::abort();
    auto& batch = std::get<control::Manifest>(*message).items;
    items.insert(items.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }
  return items;
}

void report(benchmark::State& state, const Fixture& f, std::size_t peak) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kItems));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text_bytes));
  state.counters["batches"] = static_cast<double>(f.batches.size());
  state.counters["text_MiB"] = static_cast<double>(f.text_bytes) / (1 << 20);
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
}

// Runs `body` once per iteration and reports the largest heap growth that
// one iteration reached above where it started.
template <class Body>
void run_with_peak(benchmark::State& state, const Fixture& f, Body body) {
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t base = g_live.load();
    g_peak.store(base);
    body();
    peak = std::max(peak, g_peak.load() - base);
  }
  report(state, f, peak);
}

void BM_ReadManifest200k(benchmark::State& state) {
  const Fixture& f = fixture();
  run_with_peak(state, f, [&] {
    auto items = read_all(f);
    benchmark::DoNotOptimize(items.data());
  });
}
BENCHMARK(BM_ReadManifest200k)->Unit(benchmark::kMillisecond);

void BM_ReadAndCheckManifest200k(benchmark::State& state) {
  const Fixture& f = fixture();
  run_with_peak(state, f, [&] {
    auto items = read_all(f);
    if (!check_manifest(items, f.offer, f.hash)) std::abort();
  });
}
BENCHMARK(BM_ReadAndCheckManifest200k)->Unit(benchmark::kMillisecond);

}  // namespace
