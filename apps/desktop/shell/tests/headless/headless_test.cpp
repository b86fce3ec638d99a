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

#include "headless_fixture.hpp"
#include "protocol/settings.hpp"

namespace kovalin::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace kovalin::commands::testing;

// Starts the built program once or more per test and checks its exit code, its output lines and
// what it leaves in the data folder. Runs share nothing but that folder, so a key, a settings row
// or a transfer reaches the next run through disk alone. Tests that plant rows need a first run to
// create the database, and they write while no process is running. Events are split from replies
// by the fixture, so comparisons of the output see replies only.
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

// The first run creates the key and the second must load it, so the bytes read in between have to
// match those read afterwards.
TEST_F(HeadlessTest, RestartKeepsTheIdentity) {
  ASSERT_EQ(run().exit_code, 0);
  const std::string key = read_file(data_ / "identity.key");
  Outcome again = run();
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(read_file(data_ / "identity.key"), key);
}

TEST_F(HeadlessTest, DamagedKeyRefusesToStartAndCreatesNoDatabase) {
  // The data folder lies two levels below the temporary root and no run has made it yet, so it is
  // created here before the key is planted.
  fs::create_directories(data_);
  // The text is 12 bytes long, where a key has 32.
  std::ofstream(data_ / "identity.key", std::ios::binary) << "not 32 bytes";
  // A request is supplied so that the empty output below means it went unanswered, not that
  // nothing was asked.
  Outcome r = run({R"({"cmd":"settings","args":{}})"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "KOVALIN could not start: identity.key is damaged\n");
  EXPECT_TRUE(r.out.empty());
  // This fixes the order of the start: the key is checked before a database is created.
  EXPECT_FALSE(fs::exists(db_file()));
}

TEST_F(HeadlessTest, MalformedSettingsRowIsKeptAndDefaultsAreUsed) {
  ASSERT_EQ(run().exit_code, 0);
  // The text opens with a complete object and only then goes wrong. A reader that stopped at the
  // closing brace would wrongly take over the dark theme.
  const std::string planted = R"({"theme":"dark","language":"en"} trailing)";
  put_settings(planted);
  // A start without requests must leave the unreadable row byte for byte as it was.
  Outcome idle = run();
  ASSERT_EQ(idle.exit_code, 0) << idle.err;
  EXPECT_EQ(stored_settings(), planted);

  // The next update starts from the defaults, not from the planted values.
  Outcome patched = run({R"({"cmd":"settings","args":{"patch":{"speedLimitKb":5}}})"});
  ASSERT_EQ(patched.exit_code, 0) << patched.err;
  EXPECT_EQ(patched.out, std::vector<std::string>{R"({"ok":null})"});
  // The expected row is built in the same order as the update: defaults, then the patch, then
  // normalising. The comparison is of whole text, so a theme or language carried over from the
  // planted row would show.
  protocol::Settings expected = start_settings();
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
  // Pending rows and finished ones keep their status; those caught midway become "interrupted", as
  // no process is left to carry them on.
  const std::vector<Row> rows = {
      {"t-pending", "pending", "pending"},         {"t-connecting", "connecting", "interrupted"},
      {"t-approval", "waitingApproval", "interrupted"}, {"t-paused", "paused", "interrupted"},
      {"t-resuming", "resuming", "interrupted"},   {"t-interrupted", "interrupted", "interrupted"},
      {"t-completed", "completed", "completed"},   {"t-cancelled", "cancelled", "cancelled"},
  };
  {
    // The inner block closes this connection before the program opens the same database.
    auto c = raw();
    for (const auto& r : rows) insert_transfer(c, r.id, "receive", "a.txt", r.status);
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
  // Action names match exactly, so a capital or a trailing space makes them unknown. A short code
  // such as "insecure-url" reaches the caller unchanged, while the failure for an unknown setting
  // is reduced to "error". The last reply keeps its full sentence because it is the router's
  // refusal of a message without args, not the failure of an action.
  const std::vector<Case> cases = {
      {"capitalised name", R"({"cmd":"State","args":{}})", R"({"err":"unknown"})"},
      {"trailing space", R"({"cmd":"state ","args":{}})", R"({"err":"unknown"})"},
      {"no engine operation yet", R"({"cmd":"diagnostics","args":{}})", R"({"err":"unknown"})"},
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
    // Comparing the whole list also proves that exactly one reply was printed.
    EXPECT_EQ(r.out, std::vector<std::string>{c.reply});
  }
}

TEST_F(HeadlessTest, SettingsActionLeavesTheReceiveFolderToItsChooser) {
  Outcome r = run({R"({"cmd":"settings","args":{"patch":{"language":"en","receiveDir":"/elsewhere"}}})"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out, std::vector<std::string>{R"({"ok":null})"});
  // The language shows that the patch was applied, so the receive folder was passed over on its
  // own and without an error.
  auto stored = Json::parse(*stored_settings());
  EXPECT_EQ(stored["language"], "en");
  EXPECT_NE(stored["receiveDir"], "/elsewhere");
}

// The input is a file that ends right after the last request, so calls can still be running when
// its end is reached. Each of the 20 must still print its reply before the process exits, and as
// the replies are alike their order does not matter.
TEST_F(HeadlessTest, EndOfInputWaitsForEveryCallUnderWay) {
  std::vector<std::string> input;
  for (int i = 1; i <= 20; ++i) input.push_back(R"({"cmd":"settings","args":{"patch":{"speedLimitKb":)" + std::to_string(i) + "}}}");
  Outcome r = run(input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(), [](const std::string& l) { return l == R"({"ok":null})"; }));
}

}  // namespace
}  // namespace kovalin::commands
