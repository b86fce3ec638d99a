// Drives the built kovalin-headless as a separate process with a fresh
// KOVALIN_DATA_DIR, the way outside checks do: requests on its standard
// input, replies and events read from its standard output.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/engine_config.hpp"
#include "identity/identity.hpp"
#include "protocol/settings.hpp"

extern char** environ;

namespace kovalin::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Outcome {
  int exit_code = -1;
  std::vector<std::string> out;     // stdout lines but the events
  std::vector<std::string> events;  // stdout lines {"event":...}, in order
  std::string err;
};

std::string read_file(const fs::path& p) {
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

  // The settings a fresh folder starts with, normalised, as a JSON value.
  Json fresh_settings() const {
    setenv("KOVALIN_DATA_DIR", data_.c_str(), 1);
    auto config = engine_config_from_environment();
    unsetenv("KOVALIN_DATA_DIR");
    protocol::Settings expected = protocol::settings_default();
    expected.deviceName = config.default_device_name;
    expected.receiveDir = config.default_receive_dir.string();
    protocol::normalize_settings(expected);
    return protocol::serialize_settings(expected);
  }

  fs::path root_;
  fs::path data_;
};

std::vector<std::string> keys_in_text_order(const std::string& object_text) {
  std::vector<std::string> keys;
  const auto doc = nlohmann::ordered_json::parse(object_text);
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  return keys;
}

TEST_F(HeadlessTest, FirstStartCreatesFolderOwnerOnlyKeyAndDatabase) {
  Outcome r = run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(data_));
  struct stat st {};
  ASSERT_EQ(stat((data_ / "identity.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::is_regular_file(db_file()));
  EXPECT_TRUE(r.out.empty());
}

TEST_F(HeadlessTest, RestartKeepsTheIdentity) {
  ASSERT_EQ(run().exit_code, 0);
  const std::string key = read_file(data_ / "identity.key");
  Outcome again = run();
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(read_file(data_ / "identity.key"), key);
}

TEST_F(HeadlessTest, DamagedKeyRefusesToStartAndCreatesNoDatabase) {
  fs::create_directories(data_);
  std::ofstream(data_ / "identity.key", std::ios::binary) << "not 32 bytes";
  Outcome r = run({R"({"cmd":"settings","args":{}})"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "KOVALIN could not start: identity.key is damaged\n");
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(fs::exists(db_file()));
}

TEST_F(HeadlessTest, MalformedSettingsRowIsKeptAndDefaultsAreUsed) {
  ASSERT_EQ(run().exit_code, 0);
  const std::string planted = R"({"theme":"dark","language":"en"} trailing)";
  {
    auto c = raw();
    SQLite::Statement put(c, "INSERT OR REPLACE INTO settings(key,value) VALUES('settings',?1)");
    put.bind(1, planted);
    put.exec();
  }
  Outcome idle = run();
  ASSERT_EQ(idle.exit_code, 0) << idle.err;
  EXPECT_EQ(stored_settings(), planted);

  // The next update starts from the defaults, not from the planted values.
  Outcome patched = run({R"({"cmd":"settings","args":{"patch":{"speedLimitKb":5}}})"});
  ASSERT_EQ(patched.exit_code, 0) << patched.err;
  EXPECT_EQ(patched.out, std::vector<std::string>{R"({"ok":null})"});
  setenv("KOVALIN_DATA_DIR", data_.c_str(), 1);
  auto config = engine_config_from_environment();
  unsetenv("KOVALIN_DATA_DIR");
  protocol::Settings expected = protocol::settings_default();
  expected.deviceName = config.default_device_name;
  expected.receiveDir = config.default_receive_dir.string();
  expected.speedLimitKb = 5;
  protocol::normalize_settings(expected);
  EXPECT_EQ(stored_settings(), protocol::settings_to_json(expected));
}

TEST_F(HeadlessTest, UnfinishedTransfersOtherThanPendingComeBackInterrupted) {
  ASSERT_EQ(run().exit_code, 0);
  struct Row {
    const char* id;
    const char* status;
    const char* after;
  };
  const std::vector<Row> rows = {
      {"t-pending", "pending", "pending"},         {"t-connecting", "connecting", "interrupted"},
      {"t-approval", "waitingApproval", "interrupted"}, {"t-paused", "paused", "interrupted"},
      {"t-resuming", "resuming", "interrupted"},   {"t-interrupted", "interrupted", "interrupted"},
      {"t-completed", "completed", "completed"},   {"t-cancelled", "cancelled", "cancelled"},
  };
  {
    auto c = raw();
    for (const auto& r : rows) {
      SQLite::Statement ins(c,
                            "INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,total_size,"
                            "file_count,chunk_size,chunk_count,status,created_at) "
                            "VALUES(?1,'receive','peer','Laptop','a.txt','file',10,1,1024,1,?2,1)");
      ins.bind(1, r.id);
      ins.bind(2, r.status);
      ins.exec();
    }
  }
  Outcome r = run();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto c = raw();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    SQLite::Statement q(c, "SELECT status FROM transfers WHERE id=?1");
    q.bind(1, row.id);
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), row.after);
  }
}

// One request per run: calls run concurrently, so replies of several
// requests may come in any order.
TEST_F(HeadlessTest, RequestsGetTheReplyTheUiWouldSee) {
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"capitalised name", R"({"cmd":"State","args":{}})", R"({"err":"unknown"})"},
      {"trailing space", R"({"cmd":"state ","args":{}})", R"({"err":"unknown"})"},
      {"no engine operation yet", R"({"cmd":"deviceRevoke","args":{"id":"x"}})", R"({"err":"unknown"})"},
      {"args null", R"({"cmd":"settings","args":null})", R"({"ok":null})"},
      {"args an array", R"({"cmd":"deviceAuto","args":[1,2]})", R"({"ok":null})"},
      {"short code passes", R"({"cmd":"settings","args":{"patch":{"signalingUrl":"ws://x.example/ws"}}})",
       R"({"err":"insecure-url"})"},
      {"message with a space", R"({"cmd":"settings","args":{"patch":{"colour":1}}})", R"({"err":"error"})"},
      {"missing args", R"({"cmd":"settings"})", R"({"err":"command call missing required key args"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = run({c.request});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::vector<std::string>{c.reply});
  }
}

TEST_F(HeadlessTest, SettingsActionLeavesTheReceiveFolderToItsChooser) {
  Outcome r = run({R"({"cmd":"settings","args":{"patch":{"language":"en","receiveDir":"/elsewhere"}}})"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out, std::vector<std::string>{R"({"ok":null})"});
  auto stored = Json::parse(*stored_settings());
  EXPECT_EQ(stored["language"], "en");
  EXPECT_NE(stored["receiveDir"], "/elsewhere");
}

TEST_F(HeadlessTest, EndOfInputWaitsForEveryCallUnderWay) {
  std::vector<std::string> input;
  for (int i = 1; i <= 20; ++i) input.push_back(R"({"cmd":"settings","args":{"patch":{"speedLimitKb":)" + std::to_string(i) + "}}}");
  Outcome r = run(input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(), [](const std::string& l) { return l == R"({"ok":null})"; }));
}

TEST_F(HeadlessTest, StateActionAnswersTheWholeSnapshotOfAFreshFolder) {
  Outcome r = run({R"({"cmd":"state","args":{}})"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_TRUE(r.events.empty());  // asking changes nothing
  const Json reply = Json::parse(r.out[0]);
  ASSERT_TRUE(reply.contains("ok")) << r.out[0];
  const Json& s = reply["ok"];

  const std::string id = identity::load_device_identity(data_, false).value().id;
  const Json settings = fresh_settings();
  EXPECT_EQ(s["ready"], true);
  EXPECT_EQ(s["platform"], "desktop");
  EXPECT_EQ(s["self"], (Json{{"id", id},
                             {"name", settings["deviceName"]},
                             {"type", "desktop"},
                             {"os", "Linux"},
                             {"version", "1.4.1"}}));
  EXPECT_EQ(s["settings"], settings);
  EXPECT_EQ(s["signaling"], "offline");
  EXPECT_EQ(s["lan"], "off");
  EXPECT_EQ(s["caps"], (Json{{"autoSend", true}, {"folderPicker", true}, {"receiveFolder", true}, {"openFiles", true},
                             {"lan", true}, {"startup", true}, {"share", true}, {"schedule", true}}));
  for (const char* list : {"autoSend", "devices", "nearby", "staged", "transfers", "approvals"}) {
    EXPECT_EQ(s[list], Json::array()) << list;
  }
  EXPECT_TRUE(s["share"].is_null());
  EXPECT_TRUE(s["pairing"].is_null());
  EXPECT_EQ(s["historyRev"], 0);
  // The reply is the value form: its members in byte order of their keys.
  const auto reply_text = r.out[0].substr(6, r.out[0].size() - 7);
  EXPECT_EQ(keys_in_text_order(reply_text),
            (std::vector<std::string>{"approvals", "autoSend", "caps", "devices", "historyRev", "lan", "nearby",
                                      "pairing", "platform", "ready", "self", "settings", "share", "signaling",
                                      "staged", "transfers"}));
}

TEST_F(HeadlessTest, SettingsChangeIsFollowedByExactlyOneFreshStateEvent) {
  Outcome r = run({R"({"cmd":"settings","args":{"patch":{"theme":"dark","notify":{"sound":false}}}})"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::vector<std::string>{R"({"ok":null})"});
  ASSERT_EQ(r.events.size(), 1u);
  const std::string& line = r.events[0];
  ASSERT_TRUE(line.starts_with(R"({"event":"state","payload":{)")) << line;
  const Json event = Json::parse(line);
  const Json& payload = event["payload"];
  EXPECT_EQ(payload["settings"]["theme"], "dark");
  EXPECT_EQ(payload["settings"]["notify"]["sound"], false);
  EXPECT_EQ(payload["settings"]["notify"]["incoming"], true);

  // The event is the text form, members in the UI's order ...
  const std::string payload_text = line.substr(27, line.size() - 28);
  EXPECT_EQ(keys_in_text_order(payload_text),
            (std::vector<std::string>{"ready", "autoSend", "share", "platform", "self", "settings", "signaling", "lan",
                                      "devices", "nearby", "staged", "transfers", "approvals", "pairing",
                                      "historyRev", "caps"}));
  // ... with the content the "state" action gives for the same state.
  Outcome asked = run({R"({"cmd":"state","args":{}})"});
  ASSERT_EQ(asked.out.size(), 1u);
  EXPECT_EQ(Json::parse(asked.out[0])["ok"], payload);
}

TEST_F(HeadlessTest, BurstOfChangesEndsWithAnEventOfTheLatestState) {
  std::vector<std::string> input;
  for (int i = 1; i <= 20; ++i) {
    input.push_back(R"({"cmd":"settings","args":{"patch":{"speedLimitKb":)" + std::to_string(i) + "}}}");
  }
  Outcome r = run(input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out.size(), input.size());
  // Calls run concurrently, so which patch lands last is open; the last
  // event shows whichever did, as the store keeps it.
  ASSERT_FALSE(r.events.empty());
  EXPECT_LE(r.events.size(), input.size());
  const Json last = Json::parse(r.events.back())["payload"]["settings"];
  EXPECT_EQ(last, Json::parse(*stored_settings()));
}

}  // namespace
}  // namespace kovalin::commands
