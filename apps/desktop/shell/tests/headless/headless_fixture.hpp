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
  HeadlessTest() {
    std::string tmpl = (fs::temp_directory_path() / "kovalin-headless-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    data_ = root_ / "fresh" / "data";
  }
  ~HeadlessTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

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

  fs::path root_;
  fs::path data_;
};

}  // namespace kovalin::commands::testing
