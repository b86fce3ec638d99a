#pragma once
// A fresh kovalin.db in its own temporary folder for every test, a fake
// clock for the times the store writes, and a second plain connection for
// looking at (or damaging) the file the way another tool would.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/temp_dir.hpp"
#include "db/db.hpp"

namespace kovalin::db::testing {

using kovalin::testing::TempDir;

// A folder "photos" of three files, 300 bytes in three chunks, with the peer
// "Laptop".
inline TransferRecord transfer_record(std::string id, std::string direction = "send",
                                      TransferStatus status = TransferStatus::Pending, std::int64_t created_at = 1000) {
  TransferRecord t;
  t.id = std::move(id);
  t.direction = std::move(direction);
  t.peer_id = "0123456789abcdef0123456789abcdef";
  t.peer_name = "Laptop";
  t.name = "photos";
  t.kind = "folder";
  t.total_size = 300;
  t.file_count = 3;
  t.chunk_size = 262144;
  t.chunk_count = 3;
  t.status = status;
  t.created_at = created_at;
  return t;
}

class DbTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "kovalin.db"; }

  Db& db() {
    if (!db_) {
      auto opened = Db::open(file(), clock_);
      if (!opened) throw std::runtime_error("open failed: " + opened.error().text());
      db_.emplace(std::move(*opened));
    }
    return *db_;
  }
  void close() { db_.reset(); }
  // Closes the store and removes its file with the WAL and shared-memory files.
  void remove_file() {
    close();
    std::filesystem::remove(file());
    std::filesystem::remove(file().string() + "-wal");
    std::filesystem::remove(file().string() + "-shm");
  }

  // A separate connection to the same file, as another tool would open it.
  SQLite::Database raw() const { return SQLite::Database(file().string(), SQLite::OPEN_READWRITE); }
  std::int64_t raw_int(const std::string& sql) const {
    auto c = raw();
    SQLite::Statement s(c, sql);
    if (!s.executeStep()) throw std::runtime_error("no row: " + sql);
    return s.getColumn(0).getInt64();
  }

  static TransferRow transfer(std::string id, std::string direction = "send",
                              TransferStatus status = TransferStatus::Pending, std::int64_t created_at = 1000) {
    TransferRow row;
    row.record = transfer_record(std::move(id), std::move(direction), status, created_at);
    row.dest_dir = "/home/u/Received";
    row.manifest_hash = "abc";
    return row;
  }
  static TransferFile file_row(std::uint32_t idx, std::string path, std::uint64_t size = 100) {
    TransferFile f;
    f.idx = idx;
    f.path = std::move(path);
    f.size = size;
    f.mtime = 1700000000000;
    f.mime = "image/jpeg";
    f.local = "/home/u/Pictures/" + f.path;
    return f;
  }
  // Stores a transfer and brings it to `status` with the given times.
  void add_finished(const std::string& id, TransferStatus status, std::string name, std::int64_t created_at,
                    std::optional<std::int64_t> completed_at, std::string direction = "send",
                    std::vector<TransferFile> files = {}) {
    auto row = transfer(id, direction, TransferStatus::Pending, created_at);
    row.record.name = std::move(name);
    ASSERT_TRUE(db().insert_transfer(row, files).has_value());
    row.record.status = status;
    row.record.completed_at = completed_at;
    ASSERT_TRUE(db().update_transfer(row.record, false).has_value());
  }

  TempDir dir_{"kovalin-db"};
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1'700'000'000'000);
  std::optional<Db> db_;
};

inline std::vector<std::string> ids(const std::vector<TransferRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.record.id);
  return out;
}

}  // namespace kovalin::db::testing
