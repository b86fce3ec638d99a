// The two writers of the UI state snapshot on a large state: 1,000
// transfers, 100 trusted and 20 nearby devices, 50 staged items. The event
// text is written at most every 80 ms while the engine is busy.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/strict_json.hpp"
#include "protocol/ui_state.hpp"

namespace {

using namespace kovalin::protocol;

// Fills the snapshot by hand with fixed values and no engine, so the benchmarks below time the
// writers alone and get the same input on every run.
UiState large_state() {
  UiState s;
  s.self = SelfInfo{"0123456789abcdef0123456789abcdef", "Desk", "desktop", "Linux", "0.1.0"};
  s.settings = settings_default();
  s.settings.deviceName = "Desk";
  s.signaling = "online";
  s.lan = "on";
  for (int i = 0; i < 100; ++i) {
    // Counting from 1000000 keeps the prefix at seven digits, so all ids have equal length. Even
    // entries carry "lan" and odd ones an empty optional, so the writers handle both forms.
    s.devices.push_back(DeviceView{std::to_string(1000000 + i) + "abcdef0123456789abcdef01", "Device " + std::to_string(i),
                                   "desktop", "Windows", i % 2 == 0, i % 2 == 0 ? std::optional<std::string>("lan")
                                                                                 : std::nullopt,
                                   1'700'000'000'000 + i, true, true, "qr", "none"});
  }
  for (int i = 0; i < 20; ++i) {
    s.nearby.push_back(DeviceView{"near" + std::to_string(i), "Phone " + std::to_string(i), "phone", "Android", true,
                                  "lan", 1'700'000'000'000, false, false, std::nullopt, "none"});
  }
  for (int i = 0; i < 50; ++i) {
    // 1000 + i is always four digits, which makes each id 32 characters long. The flag is true for
    // every third item, 17 of the 50.
    s.staged.push_back(StagedItem{"00112233445566778899aabbccdd" + std::to_string(1000 + i), "item " + std::to_string(i),
                                  "/home/u/item" + std::to_string(i), 123456789, 12, i % 3 == 0});
  }
  for (int i = 0; i < 1000; ++i) {
    kovalin::model::TransferRecord t;
    t.id = "transfer-" + std::to_string(i);
    t.direction = i % 2 ? "send" : "receive";
    t.peer_id = "0123456789abcdef0123456789abcdef";
    t.peer_name = "Device " + std::to_string(i % 100);
    t.name = "holiday photos " + std::to_string(i) + ".zip";
    t.kind = "file";
    t.mime = "application/zip";
    t.total_size = 1'000'000'000ull + static_cast<unsigned>(i);
    t.file_count = 1;
    t.done_bytes = 500'000'000;
    t.chunk_size = 1'048'576;
    t.chunk_count = 954;
    // The fractional part here and in avg_speed makes the writers format real floating-point
    // numbers, not just whole ones.
    t.speed = 12'345'678.9;
    // Every fourth transfer, 250 in all, has no eta and is Completed on the next line. The others
    // are Transferring with different values, such as 41.5 for i = 1.
    t.eta = i % 4 ? std::optional<double>(40.5 + i) : std::nullopt;
    t.status = i % 4 ? kovalin::model::TransferStatus::Transferring : kovalin::model::TransferStatus::Completed;
    t.verification = "sha256";
    t.created_at = 1'700'000'000'000 + i;
    t.started_at = t.created_at + 10;
    t.avg_speed = 11'111'111.1;
    t.path = "/home/u/Received/holiday photos " + std::to_string(i) + ".zip";
    s.transfers.push_back(std::move(t));
  }
  s.historyRev = 12;
  return s;
}

void BM_StateEventText(benchmark::State& state) {
  // Built once before the loop, so the cost of filling the state is not measured.
  const auto s = large_state();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto m = write_ui_state_json("state", s);
    bytes = m.payload.size();
    benchmark::DoNotOptimize(m.payload.data());
  }
  // Reports the payload size from the last iteration next to the time, so a change in speed can be
  // told apart from a change in output size.
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateEventText)->Unit(benchmark::kMicrosecond);

// The "state" action's reply: the value, then written out as the reply text.
void BM_StateValueReply(benchmark::State& state) {
  const auto s = large_state();
  for (auto _ : state) {
    // Both steps are inside the loop, so the time covers building the value tree, writing it as
    // text and freeing both, whereas BM_StateEventText goes from the state to its payload in one
    // call.
    auto v = ui_state_to_value(s);
    auto text = write_generic(v);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_StateValueReply)->Unit(benchmark::kMicrosecond);

}  // namespace
