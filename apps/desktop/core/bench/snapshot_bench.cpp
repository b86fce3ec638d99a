// Assembly of the UI state snapshot from a busy engine: 1,000 transfers
// (a tenth of them running), 100 trusted and 20 nearby devices, 10
// sessions, 50 staged items. The state task builds one at most every 80 ms
// while the engine is busy, so it has to stay far below that.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "db/db.hpp"
#include "engine/engine.hpp"
#include "protocol/ui_state.hpp"
#include "session/session.hpp"
#include "support/fake_link.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kovalin;

// Left-pads the decimal digits of n with 'a' to 32 characters: hex_id(42) is thirty 'a's and then
// "42". Distinct non-negative numbers give distinct ids, and plant() and live() both call it, so
// the same index names the same device in stored and live state.
std::string hex_id(int n) {
  std::string s = std::to_string(n);
  return std::string(32 - s.size(), 'a') + s;
}

// Owns a temporary directory, a runtime and an engine running on them. The constructor's order
// matters: plant() writes the database, the engine is created on it, and live() then adds what
// exists only in memory.
class BusyEngine {
 public:
  BusyEngine() {
    // mkdtemp overwrites the trailing X characters in place, so it needs a mutable string, and
    // root_ is taken from it only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "kovalin-snapshot-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    engine::EngineConfig config;
    config.data_dir = root_ / "data";
    config.default_receive_dir = root_ / "recv";
    config.default_device_name = "bench";
    plant(config.data_dir);
    auto made = engine::Engine::create(config, runtime_, engine::EngineDeps{clock_, nullptr, false});
    if (!made) throw std::runtime_error(made.error().text());
    engine_ = std::move(*made);
    live();
  }
  ~BusyEngine() {
    // Members outlive the destructor body, so the engine reference is dropped by hand before its
    // directory is deleted. The error_code overload keeps a failed removal from throwing out of
    // the destructor.
    engine_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  engine::Engine& engine() { return *engine_; }

 private:
  // Stored before the engine starts: it loads them like any restart does.
  void plant(const fs::path& data) {
    fs::create_directories(data);
    auto db = db::Db::open(data / "kovalin.db", clock_).value();
    for (int i = 0; i < 100; ++i) {
      // 37 shares no factor with 100, so the names run 0, 37, 74, 11 and so on, using each number
      // once but not in id order.
      model::PairedPeer p{hex_id(i), std::string(87, 'k'), "Device " + std::to_string(i * 37 % 100), "laptop",
                       "Windows"};
      if (!db.upsert_trusted_device(p, i % 2 ? "qr" : "code")) throw std::runtime_error("trust");
    }
    for (int i = 0; i < 1000; ++i) {
      model::TransferRow row;
      auto& r = row.record;
      r.id = "transfer-" + std::to_string(i);
      r.direction = i % 2 ? "send" : "receive";
      // Wraps onto the 100 planted devices, so each of them has ten transfers.
      r.peer_id = hex_id(i % 100);
      r.peer_name = "Device " + std::to_string(i % 100);
      r.name = "holiday photos " + std::to_string(i) + ".zip";
      r.kind = "file";
      r.mime = "application/zip";
      r.total_size = 1'000'000'000ull + static_cast<std::uint64_t>(i);
      r.file_count = 12;
      r.chunk_size = 1 << 20;
      // Matches the sizes above: 1,000,000,000 / 1,048,576 is about 953.7, which rounds up to 954
      // for all 1,000 rows.
      r.chunk_count = 954;
      // Evaluated left to right: i = 1 gives 7919 % 1000 = 919, then 919,000 ms after the base.
      // The offsets are all different, so creation times do not follow insertion order.
      r.created_at = 1'700'000'000'000 + (i * 7919) % 1000 * 1000;
      r.path = "/home/user/Downloads/received/" + std::to_string(i);
      if (!db.insert_transfer(row, {})) throw std::runtime_error("transfer");
    }
  }
  void live() {
    int n = 0;
    for (auto& h : engine_->transfer_handles()) {
      // Lets handles 0, 10, 20 and so on through, 100 of the 1,000.
      if (n++ % 10) continue;
      h->with([](engine::TransferHandle::Live& l) {
        l.record.status = model::TransferStatus::Transferring;
        l.record.speed = 12.5e6;
        l.record.current_file = "DSC_0001.jpg";
      });
      h->done_counter.store(400'000'000);
    }
    for (int i = 0; i < 20; ++i) {
      engine_->set_nearby({"near" + std::to_string(i), "Phone " + std::to_string(i), "phone", "Android",
                           {"192.0.2.1:5000"}, 0});
    }
    for (int i = 0; i < 10; ++i) {
      auto host = engine_->session_host();
      auto s = session::Session::create(host, host->clock(), "s" + std::to_string(i), hex_id(i), true,
                                        std::make_shared<session::testing::FakeConnection>());
      engine_->sessions().insert(s);
      // Odd sessions get an open channel and even ones stay without, so the snapshot meets five of
      // each.
      if (i % 2) {
        auto channel = session::testing::FakeChannel::make();
        s->attach_channel(channel);
        channel->open();
      }
    }
    engine_->online().with([](auto& set) {
      // Steps through 0, 3, ... 99, which marks 34 of the 100 trusted devices.
      for (int i = 0; i < 100; i += 3) set.insert(hex_id(i));
    });
    std::vector<fs::path> paths;
    for (int i = 0; i < 50; ++i) {
      paths.push_back(root_ / ("staged-" + std::to_string(i) + ".bin"));
      // The temporary stream closes at the end of the statement, so each file is complete on disk
      // before staging starts.
      std::ofstream(paths.back(), std::ios::binary) << "data";
    }
    // The coroutine runs on the runtime's executor while get() blocks this thread, so staging has
    // finished, or its exception is rethrown here, before any measurement.
    auto staged = boost::asio::co_spawn(runtime_.executor(), engine_->stage_paths(std::move(paths)),
                                        boost::asio::use_future)
                      .get();
    if (!staged) throw std::runtime_error("stage");
  }

  fs::path root_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  engine::Runtime runtime_{2, 4};
  std::shared_ptr<engine::Engine> engine_;
};

// Built on the first call and shared by the three benchmarks. They call it ahead of their timed
// loops, so setup is never part of a result.
BusyEngine& busy() {
  static BusyEngine e;
  return e;
}

void BM_SnapshotAssembly(benchmark::State& state) {
  auto& e = busy().engine();
  auto check = e.snapshot();
  // Guards against timing a smaller state than intended, for example if rows were not loaded.
  if (check.transfers.size() != 1000 || check.devices.size() != 100 || check.staged.size() != 50) {
    state.SkipWithError("the engine does not hold the planted state");
    return;
  }
  for (auto _ : state) {
    auto s = e.snapshot();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_SnapshotAssembly)->Unit(benchmark::kMicrosecond);

// What the state task does per event: assembly and the event text.
void BM_SnapshotAndEventText(benchmark::State& state) {
  auto& e = busy().engine();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto m = protocol::write_ui_state_json("state", e.snapshot());
    bytes = m.payload.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotAndEventText)->Unit(benchmark::kMicrosecond);

// What the "state" action does: assembly and the value form.
void BM_SnapshotAndActionValue(benchmark::State& state) {
  auto& e = busy().engine();
  for (auto _ : state) {
    auto v = protocol::ui_state_to_value(e.snapshot());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_SnapshotAndActionValue)->Unit(benchmark::kMicrosecond);

}  // namespace
