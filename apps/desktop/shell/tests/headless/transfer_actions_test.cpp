// The transfer, staging, received-file and history actions through the
// built kovalin-headless, on a store seeded from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "headless_fixture.hpp"

namespace kovalin::commands {
namespace {

using Json = nlohmann::json;
using namespace kovalin::commands::testing;

// Seeds a data folder with four transfers and three received files, then sends actions to the
// program and checks replies, database rows and files on disk. Each call starts a process of its
// own, so an action's effect is visible to the next one only through the store and the disk.
// Helpers read the database over short-lived connections that are closed again before the next
// process starts. Within a test the order of calls matters, as later checks build on what earlier
// ones changed.
class TransferActionsTest : public HeadlessTest {
 protected:
  // The first run has to come before the settings and rows, because it creates the tables they go
  // into. The connection closes at the end of the constructor, before a test starts the program
  // again.
  TransferActionsTest() {
    recv_ = root_ / "recv";
    outside_ = root_ / "outside";
    fs::create_directories(recv_);
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret.txt") << "keep";
    std::ofstream(recv_ / "a.txt") << "aaa";
    // A path through this link lies inside the receive folder as text but leads out of it on disk.
    fs::create_symlink(outside_, recv_ / "link");

    // Throwing stops the test here, since everything after it needs the database.
    if (run().exit_code != 0) throw std::runtime_error("first start failed");
    put_settings(Json{{"receiveDir", recv_.string()}}.dump());
    auto c = raw();
    // The falling completion times give the history its order, newest first. The last transfer has
    // none and is unfinished, so it stays out of the history.
    insert_transfer(c, "t-sent", "send", "50% off", "completed", 3000);
    insert_transfer(c, "t-recv", "receive", "holiday", "completed", 2000);
    insert_transfer(c, "t-cancel", "send", "500 files", "cancelled", 1000);
    insert_transfer(c, "t-live", "send", "still going", "interrupted");
    file(c, "t-recv", 0, "a.txt", recv_ / "a.txt", 5000);
    // The row claims a finished file that was never written, which stands for one deleted outside
    // the program.
    file(c, "t-recv", 1, "b.txt", recv_ / "b.txt", 4000);  // removed by hand
    file(c, "t-recv", 2, "secret.txt", recv_ / "link" / "secret.txt", 3000);
  }

  // The index becomes part of the id the actions use: transfer "t-recv" with index 0 is addressed
  // as "t-recv:0". The size is fixed at 3, which fits the content "aaa" of a.txt.
  static void file(SQLite::Database& c, const char* transfer, int idx, const char* path, const fs::path& final_path,
                   std::int64_t done_at) {
    SQLite::Statement ins(c,
                          "INSERT INTO transfer_files(transfer_id,idx,path,size,mtime,is_dir,local,status,"
                          "final_path,done_at) VALUES(?1,?2,?3,3,0,0,'','done',?4,?5)");
    ins.bind(1, transfer);
    ins.bind(2, idx);
    ins.bind(3, path);
    ins.bind(4, final_path.string());
    ins.bind(5, done_at);
    ins.exec();
  }

  // One request in a run of its own; its reply (events dropped).
  Json call(const std::string& cmd, const Json& args) {
    Outcome r = run({Json{{"cmd", cmd}, {"args", args}}.dump()});
    if (r.exit_code != 0) throw std::runtime_error("exit " + std::to_string(r.exit_code) + ": " + r.err);
    for (const auto& l : r.out) {
      Json j = Json::parse(l);
      if (!j.contains("event")) return j;
    }
    throw std::runtime_error("no reply");
  }
  // An error reply has no "ok" member, so at() throws and the test fails instead of seeing an
  // empty history.
  std::vector<std::string> history_ids(const Json& args) {
    Json reply = call("history", args);
    std::vector<std::string> out;
    for (const auto& v : reply.at("ok")) out.push_back(v.at("id"));
    return out;
  }
  // Maps each file id to whether the file is on disk; the order of the reply is lost in the map.
  std::map<std::string, bool> received() {
    std::map<std::string, bool> out;
    const Json reply = call("received", Json::object());
    for (const auto& f : reply.at("ok")) out[f.at("id")] = f.at("exists");
    return out;
  }
  // The marker tells a missing row from an empty value. A COUNT query returns a row in any case,
  // so it yields "0" instead.
  std::string column(const std::string& sql) {
    auto c = raw();
    SQLite::Statement q(c, sql);
    if (!q.executeStep()) return "<none>";
    return q.getColumn(0).getString();
  }

  fs::path recv_, outside_;
};

TEST_F(TransferActionsTest, HistoryAnswersFromTheStoreWithItsFilters) {
  const Json all{{"search", ""}, {"direction", "all"}, {"status", "all"}};
  EXPECT_EQ(history_ids(all), (std::vector<std::string>{"t-sent", "t-recv", "t-cancel"}));
  // The percent sign is a wildcard in SQL LIKE. Taken as one, "50%" would also find "500 files";
  // taken literally it finds only "50% off".
  EXPECT_EQ(history_ids({{"search", "50%"}, {"direction", "all"}, {"status", "all"}}),
            std::vector<std::string>{"t-sent"});
  EXPECT_EQ(history_ids({{"search", ""}, {"direction", "receive"}, {"status", "all"}}),
            std::vector<std::string>{"t-recv"});
  // The "failed" filter covers cancelled transfers too.
  EXPECT_EQ(history_ids({{"search", ""}, {"direction", "all"}, {"status", "failed"}}),
            std::vector<std::string>{"t-cancel"});
  EXPECT_EQ(history_ids(Json::object()), std::vector<std::string>{});  // filters missing: nothing matches
  const Json reply = call("history", all);
  const Json& view = reply.at("ok").at(0);
  EXPECT_EQ(view.at("status"), "completed");
  EXPECT_EQ(view.at("name"), "50% off");
}

TEST_F(TransferActionsTest, ReceivedFilesAreListedAndRenamedOrDeletedInsideTheReceiveFolderOnly) {
  // The third file counts as existing because the check follows the link out of the folder.
  EXPECT_EQ(received(), (std::map<std::string, bool>{{"t-recv:0", true}, {"t-recv:1", false}, {"t-recv:2", true}}));

  struct Case {
    const char* name;
    std::string cmd;
    Json args;
    Json reply;
  };
  // The cases run in order on the same files. The refused renames come first and must leave a.txt
  // alone, so that the trimmed one can still move it to c.txt. Deleting a file that is already
  // gone succeeds, which lets the user clear a dead entry.
  const std::vector<Case> cases{
      {"unknown file", "renameFile", {{"id", "nope:0"}, {"name", "x.txt"}}, {{"err", "not-found"}}},
      {"name with a slash", "renameFile", {{"id", "t-recv:0"}, {"name", "x/y.txt"}}, {{"err", "bad-name"}}},
      {"traversal", "renameFile", {{"id", "t-recv:0"}, {"name", ".."}}, {{"err", "traversal"}}},
      {"reserved name", "renameFile", {{"id", "t-recv:0"}, {"name", "con.txt"}}, {{"err", "bad-name"}}},
      {"through a link out", "renameFile", {{"id", "t-recv:2"}, {"name", "mine.txt"}}, {{"err", "error"}}},
      {"delete through a link out", "deleteFile", {{"id", "t-recv:2"}}, {{"err", "error"}}},
      {"trimmed rename", "renameFile", {{"id", "t-recv:0"}, {"name", "  c.txt "}}, {{"ok", nullptr}}},
      {"delete of a file already gone", "deleteFile", {{"id", "t-recv:1"}}, {{"ok", nullptr}}},
      {"delete without id", "deleteFile", Json::object(), {{"err", "not-found"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.cmd, c.args), c.reply);
  }
  // Neither the rename nor the delete through the link may have touched the file outside.
  std::ifstream secret(outside_ / "secret.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(secret), {}), "keep");
  EXPECT_FALSE(fs::exists(outside_ / "mine.txt"));
  EXPECT_FALSE(fs::exists(recv_ / "a.txt"));
  EXPECT_TRUE(fs::exists(recv_ / "c.txt"));
  // The stored path has to follow the rename, or the list would look for a.txt and report the file
  // as gone.
  EXPECT_EQ(column("SELECT final_path FROM transfer_files WHERE transfer_id='t-recv' AND idx=0"),
            (recv_ / "c.txt").string());
  // The entry deleted above has left the list, while the one behind the link stays because its
  // deletion was refused.
  EXPECT_EQ(received(), (std::map<std::string, bool>{{"t-recv:0", true}, {"t-recv:2", true}}));
}

TEST_F(TransferActionsTest, ClearingKeepsRunningTransfersAndReceivedFilesTheListNeeds) {
  // The reply is the same null as for a real deletion, so only the row shows that an unfinished
  // transfer was left as it was.
  EXPECT_EQ(call("deleteHistory", {{"id", "t-live"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(column("SELECT hidden FROM transfers WHERE id='t-live'"), "0");
  EXPECT_EQ(call("deleteHistory", {{"id", "t-sent"}}), Json({{"ok", nullptr}}));
  // A sent transfer has no received files to keep, so its row is removed outright.
  EXPECT_EQ(column("SELECT COUNT(*) FROM transfers WHERE id='t-sent'"), "0");
  EXPECT_EQ(call("clearHistory", Json::object()), Json({{"ok", nullptr}}));
  EXPECT_EQ(history_ids({{"search", ""}, {"direction", "all"}, {"status", "all"}}), std::vector<std::string>{});
  // Hiding takes the transfer out of the history without losing the rows its files hang on.
  EXPECT_EQ(column("SELECT hidden FROM transfers WHERE id='t-recv'"), "1");  // its files are still listed
  EXPECT_EQ(column("SELECT COUNT(*) FROM transfers WHERE id='t-cancel'"), "0");
  EXPECT_EQ(column("SELECT status FROM transfers WHERE id='t-live'"), "interrupted");
  // All three remain, including the one whose file is missing on disk.
  EXPECT_EQ(received().size(), 3u);
}

TEST_F(TransferActionsTest, PauseAndCancelActOnLiveTransfersOnly) {
  // An unknown id is no error.
  EXPECT_EQ(call("pause", {{"id", "nope"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(call("pause", {{"id", "t-live"}}), Json({{"ok", nullptr}}));
  // In SQL the bars join text, so a single value checks both columns: flag 1 and status
  // "interrupted". Pausing sets the flag and leaves the status.
  EXPECT_EQ(column("SELECT user_paused || status FROM transfers WHERE id='t-live'"), "1interrupted");
  EXPECT_EQ(call("cancel", {{"id", "t-sent"}}), Json({{"ok", nullptr}}));  // finished: not live
  EXPECT_EQ(column("SELECT status FROM transfers WHERE id='t-sent'"), "completed");
  // The pause above does not take the transfer out of reach; it can still be cancelled.
  EXPECT_EQ(call("cancel", {{"id", "t-live"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(column("SELECT status FROM transfers WHERE id='t-live'"), "cancelled");
}

TEST_F(TransferActionsTest, StagingSkipsNonTextPathsAndGoesOnPastThoseThatFail) {
  // Of the four paths one is a real file, two are not text and one does not exist. The other two
  // requests leave out their arguments and must still succeed.
  Outcome r = run({Json{{"cmd", "stage"},
                        {"args", {{"paths", Json::array({(recv_ / "a.txt").string(), 3, nullptr,
                                                          (root_ / "missing").string()})}}}}
                       .dump(),
                   R"({"cmd":"unstage","args":{}})", R"({"cmd":"clearStaged","args":null})"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> replies;
  for (const auto& l : r.out) {
    if (!l.starts_with(R"({"event")")) replies.push_back(l);
  }
  // The three replies are identical, so the check holds in whatever order the calls finish.
  EXPECT_EQ(replies, (std::vector<std::string>{R"({"ok":null})", R"({"ok":null})", R"({"ok":null})"}));
  // The missing path's toast is printed before the host ends.
  std::vector<std::string> toasts;
  for (const auto& l : r.events) {
    if (l.starts_with(R"({"event":"toast")")) toasts.push_back(l);
  }
  // Exactly one toast, for the missing path, shows that the number and the null were passed over
  // in silence.
  EXPECT_EQ(toasts, std::vector<std::string>{R"({"event":"toast","payload":{"code":"source-missing","level":"error"}})"});
}

}  // namespace
}  // namespace kovalin::commands
