// serve_asset per embedded UI file: one full Brotli decode, plus the policy
// for the page. Bytes processed are decoded bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "assets/serve.hpp"
#include "assets/ui_assets.hpp"

namespace {

void serve(benchmark::State& state, std::string key, std::size_t decoded) {
  for (auto _ : state) {
    auto r = kovalin::assets::serve_asset(kovalin::assets::ui_assets(), key);
    if (r.status != 200) state.SkipWithError("not served");
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded));
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& e : kovalin::assets::ui_assets().entries()) {
    benchmark::RegisterBenchmark(("serve_asset" + std::string(e.key)).c_str(), serve, std::string(e.key),
                                 e.decoded_size)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
