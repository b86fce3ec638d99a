// The store's two hot paths: recording a verified chunk while a file is
// being received, and the history query over a large history. Each runs on
// a real kovalin.db in a temporary folder (WAL, synchronous NORMAL, as the
// program opens it).
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "db/history_csv.hpp"
// The tests' temporary folder; benchmarks get no include path of their own.
#include "../tests/common/temp_dir.hpp"

namespace {

using kovalin::model::ChunkHash;
using kovalin::db::Db;
using kovalin::model::TransferFile;
using kovalin::model::TransferRow;

class TempDb {
 public:
  TempDb() {
    auto opened = Db::open(file());
    if (!opened) throw std::runtime_error(opened.error().text());
    db_.emplace(std::move(*opened));
  }

  std::filesystem::path file() const { return dir_.path() / "kovalin.db"; }
  Db& db() { return *db_; }

 private:
  // Declared first, so the folder outlives the open store.
  kovalin::testing::TempDir dir_{"kovalin-bench"};
  std::optional<Db> db_;
};

TransferRow receiving(std::string id) {
  TransferRow row;
  auto& t = row.record;
  t.id = std::move(id);
  t.direction = "receive";
  t.peer_id = "0123456789abcdef0123456789abcdef";
  t.peer_name = "Laptop";
  t.name = "video.mkv";
  t.kind = "file";
  t.total_size = 1ull << 40;
  t.file_count = 1;
  t.chunk_size = 262144;
  t.chunk_count = (1ull << 40) / 262144;
  t.created_at = 1;
  return row;
}

// One verified chunk of a running transfer recorded with its digest: one
// autocommit statement through the prepared-statement cache.
void BM_PutChunk(benchmark::State& state) {
  TempDb t;
  TransferFile f;
  f.path = "video.mkv";
  f.size = 1ull << 40;
  f.local = "/tmp/video.mkv";
  if (!t.db().insert_transfer(receiving("t1"), std::vector{f})) {
    state.SkipWithError("insert failed");
    return;
  }
  ChunkHash hash{};
  std::uint32_t chunk = 0;
  for (auto _ : state) {
    hash[0] = static_cast<std::uint8_t>(chunk);
    hash[1] = static_cast<std::uint8_t>(chunk >> 8);
    auto r = t.db().put_chunk("t1", 0, chunk++, hash);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel("rows");
}
BENCHMARK(BM_PutChunk)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// A history of 100,000 finished transfers, each with two files, a third of
// them received. Built in one transaction on a second connection.
class History : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (t_) return;
    t_ = std::make_unique<TempDb>();
    SQLite::Database c(t_->file().string(), SQLite::OPEN_READWRITE);
    c.exec("BEGIN");
    c.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<99999) "
        "INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,mime,total_size,file_count,chunk_size,"
        "chunk_count,status,verification,created_at,started_at,completed_at,avg_speed) "
        "SELECT printf('%032x',i), CASE WHEN i%3=0 THEN 'receive' ELSE 'send' END, "
        "'0123456789abcdef0123456789abcdef', 'Device '||(i%7), 'holiday photos '||i, 'folder', '', "
        "i*1000, 2, 262144, 4, CASE i%10 WHEN 0 THEN 'failed' WHEN 1 THEN 'cancelled' ELSE 'completed' END, "
        "'sha256', 1700000000000+i*1000, 1700000000000+i*1000, 1700000000500+i*1000, 123456.7 FROM n");
    c.exec(
        "INSERT INTO transfer_files(transfer_id,idx,path,size,mtime,mime,local,status) "
        "SELECT id, 0, 'holiday/day-'||rowid||'/a.jpg', 500, 1, 'image/jpeg', '/x', 'done' FROM transfers "
        "UNION ALL SELECT id, 1, 'holiday/day-'||rowid||'/b.jpg', 500, 1, 'image/jpeg', '/x', 'done' "
        "FROM transfers");
    c.exec("COMMIT");
  }
  void TearDown(const benchmark::State&) override {}

 protected:
  static std::unique_ptr<TempDb> t_;
};
std::unique_ptr<TempDb> History::t_;

void run_search(benchmark::State& state, Db& db, const char* text, const char* direction, const char* status) {
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = db.search_history(text, direction, status);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    rows = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["rows_returned"] = static_cast<double>(rows);
}

// The unfiltered history as the history page and the export load it.
BENCHMARK_DEFINE_F(History, SearchAll)(benchmark::State& state) { run_search(state, t_->db(), "", "all", "all"); }
BENCHMARK_REGISTER_F(History, SearchAll)->Unit(benchmark::kMillisecond);

// A text that only a few names hold: every row and its files are scanned.
BENCHMARK_DEFINE_F(History, SearchRareText)(benchmark::State& state) {
  run_search(state, t_->db(), "photos 4242", "all", "all");
}
BENCHMARK_REGISTER_F(History, SearchRareText)->Unit(benchmark::kMillisecond);

// A text found only in file paths, with both filters set.
BENCHMARK_DEFINE_F(History, SearchFilePathFiltered)(benchmark::State& state) {
  run_search(state, t_->db(), "day-778/", "receive", "completed");
}
BENCHMARK_REGISTER_F(History, SearchFilePathFiltered)->Unit(benchmark::kMillisecond);

// The unfiltered query and the CSV bytes of its 5000 rows.
BENCHMARK_DEFINE_F(History, ExportCsv)(benchmark::State& state) {
  for (auto _ : state) {
    auto r = t_->db().search_history("", "all", "all");
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    auto csv = kovalin::db::write_history_csv(*r);
    benchmark::DoNotOptimize(csv.data());
  }
}
BENCHMARK_REGISTER_F(History, ExportCsv)->Unit(benchmark::kMillisecond);

}  // namespace
