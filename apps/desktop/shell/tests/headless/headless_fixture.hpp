#pragma once
// Runs the built kovalin-headless as a separate process with a fresh
// KOVALIN_DATA_DIR, the way outside checks do: requests on its standard
// input, replies and events read from its standard output.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/engine_config.hpp"
#include "common/temp_dir.hpp"
#include "protocol/settings.hpp"

extern char** environ;

namespace kovalin::commands::testing {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::vector<std::string> out;     // stdout lines but the events
  std::vector<std::string> events;  // stdout lines {"event":...}, in order
  std::string err;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class HeadlessTest : public ::testing::Test {
 protected:

  // Runs kovalin-headless on `input` (lines) to its end.
  Outcome run(const std::vector<std::string>& input = {}) {
    const fs::path in = root_ / "stdin", out = root_ / "stdout", err = root_ / "stderr";
    {
      std::ofstream f(in, std::ios::binary | std::ios::trunc);
      for (const auto& l : input) f << l << '\n';
    }
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.starts_with("KOVALIN_DATA_DIR=") || v.starts_with("KOVALIN_LOG=")) continue;
      env_text.emplace_back(v);
    }
    env_text.push_back("KOVALIN_DATA_DIR=" + data_.string());
    env_text.push_back("KOVALIN_LOG=off");
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string binary = (fs::path(KOVALIN_BINARY_DIR) / "kovalin-headless").string();
    char* argv[] = {binary.data(), nullptr};
    pid_t pid = 0;
    Outcome r;
    int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + binary);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(read_file(out));
    for (std::string l; std::getline(lines, l);) (l.starts_with(R"({"event":)") ? r.events : r.out).push_back(l);
    r.err = read_file(err);
    return r;
  }

  fs::path db_file() const { return data_ / "kovalin.db"; }
  SQLite::Database raw() const { return SQLite::Database(db_file().string(), SQLite::OPEN_READWRITE); }
  std::optional<std::string> stored_settings() const {
    auto c = raw();
    SQLite::Statement s(c, "SELECT value FROM settings WHERE key='settings'");
    if (!s.executeStep()) return std::nullopt;
    return s.getColumn(0).getString();
  }

  // Replaces the stored settings row with `text`, as another tool would.
  void put_settings(const std::string& text) const {
    auto c = raw();
    SQLite::Statement put(c, "INSERT OR REPLACE INTO settings(key,value) VALUES('settings',?1)");
    put.bind(1, text);
    put.exec();
  }
  // A transfer row with fixed sizes (10 bytes, one file, one 1024-byte chunk)
  // from peer "peer" named "Laptop", created at 1.
  static void insert_transfer(SQLite::Database& c, const char* id, const char* direction, const char* name,
                              const char* status, std::optional<std::int64_t> completed_at = std::nullopt) {
    SQLite::Statement ins(c,
                          "INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,total_size,file_count,"
                          "chunk_size,chunk_count,status,created_at,completed_at) "
                          "VALUES(?1,?2,'peer','Laptop',?3,'file',10,1,1024,1,?4,1,?5)");
    ins.bind(1, id);
    ins.bind(2, direction);
    ins.bind(3, name);
    ins.bind(4, status);
    if (completed_at) ins.bind(5, *completed_at);
    ins.exec();
  }

  // The settings a fresh data folder starts from, before normalising: the
  // defaults with the host's device name and receive folder.
  protocol::Settings start_settings() const {
    setenv("KOVALIN_DATA_DIR", data_.c_str(), 1);
    auto config = engine_config_from_environment();
    unsetenv("KOVALIN_DATA_DIR");
    protocol::Settings s = protocol::settings_default();
    s.deviceName = config.default_device_name;
    s.receiveDir = config.default_receive_dir.string();
    return s;
  }

  kovalin::testing::TempDir dir_{"kovalin-headless"};
  fs::path root_ = dir_.path();
  fs::path data_ = root_ / "fresh" / "data";
};

}  // namespace kovalin::commands::testing
