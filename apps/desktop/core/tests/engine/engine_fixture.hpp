#pragma once
// A fresh data folder per test, a fake clock, a small runtime and helpers to
// build an engine on them and to look at its database from outside.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/clock.hpp"
#include "common/temp_dir.hpp"
#include "engine/engine.hpp"

namespace kovalin::engine::testing {

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    config_.data_dir = root_ / "data" / "nested";
    config_.default_receive_dir = root_ / "Downloads" / "ORBEL Flux Received";
    config_.default_device_name = "host-one";
  }
  ~EngineTest() override {
    engine_.reset();
    runtime_.reset();
  }

  Result<std::shared_ptr<Engine>> build(bool tasks = false) {
    return Engine::create(config_, *runtime_, EngineDeps{clock_, nullptr, tasks});
  }
  Engine& engine(bool tasks = false) {
    if (!engine_) {
      auto made = build(tasks);
      if (!made) throw std::runtime_error("engine: " + made.error().text());
      engine_ = std::move(*made);
    }
    return *engine_;
  }

  std::filesystem::path db_file() const { return config_.data_dir / "kovalin.db"; }
  // A plain connection to kovalin.db, as another tool would open it.
  SQLite::Database raw() const {
    return SQLite::Database(db_file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  }
  std::optional<std::string> stored_settings() const {
    auto c = raw();
    SQLite::Statement s(c, "SELECT value FROM settings WHERE key='settings'");
    if (!s.executeStep()) return std::nullopt;
    return s.getColumn(0).getString();
  }
  // Creates kovalin.db with its schema (through a short-lived engine-less
  // open) so that a test can plant rows before the engine reads them.
  void prepare_db() {
    std::filesystem::create_directories(config_.data_dir);
    auto db = db::Db::open(db_file(), clock_);
    if (!db) throw std::runtime_error("db: " + db.error().text());
  }

  kovalin::testing::TempDir dir_{"kovalin-engine"};
  std::filesystem::path root_ = dir_.path();
  EngineConfig config_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<Runtime> runtime_ = std::make_unique<Runtime>(2, 4);
  std::shared_ptr<Engine> engine_;
};

}  // namespace kovalin::engine::testing
