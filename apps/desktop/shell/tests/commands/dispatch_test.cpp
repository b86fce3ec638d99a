// The dispatcher and the bridge's error rule on an engine of their own: each
// action reads only its own keys, a missing or ill-typed key takes the
// reader's default, and the reply is what the action gives for that default.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "engine/engine_fixture.hpp"

namespace kovalin::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The one trusted device: the constructor registers it under this id and device() looks it up
// again.
constexpr const char* kPeer = "0123456789abcdef0123456789abcdef";

// Overrides nothing, so commands that reach for the desktop get the base class's behaviour.
class NoDesktop : public AppHandle {};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class DispatchTest : public engine::testing::EngineTest {
 protected:
  // Puts files, settings and history in place first and calls engine() only afterwards. The
  // settings row points the receive folder at recv_, where the two files of "t-recv" really exist,
  // so renames and deletes have something to act on.
  DispatchTest() {
    recv_ = root_ / "recv";
    fs::create_directories(recv_);
    std::ofstream(recv_ / "a.txt") << "aaa";
    std::ofstream(recv_ / "b.txt") << "bbb";
    prepare_db();
    {
      // The inner block closes this connection before engine() is called. The statements are
      // declared after it and so are destroyed before it.
      auto c = raw();
      SQLite::Statement put(c, "INSERT OR REPLACE INTO settings(key,value) VALUES('settings',?1)");
      put.bind(1, Json{{"receiveDir", recv_.string()}}.dump());
      put.exec();
      // The completion times 2000, 3000 and 1000 are not in row order, so the expected t-sent,
      // t-recv, t-gone shows that history sorts newest first.
      c.exec(
          "INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,total_size,file_count,chunk_size,"
          "chunk_count,status,created_at,completed_at) VALUES"
          "('t-recv','receive','peer','Laptop','a.txt','files',6,2,1024,2,'completed',1,2000),"
          "('t-sent','send','peer','Laptop','report','file',3,1,1024,1,'completed',1,3000),"
          "('t-gone','send','peer','Laptop','old','file',3,1,1024,1,'cancelled',1,1000)");
      SQLite::Statement file(c,
                             "INSERT INTO transfer_files(transfer_id,idx,path,size,mtime,is_dir,local,status,"
                             "final_path,done_at) VALUES('t-recv',?1,?2,3,0,0,'','done',?3,?4)");
      // The row's index is the second half of a file id: "t-recv:0" is a.txt and "t-recv:1" is
      // b.txt.
      for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? "a.txt" : "b.txt";
        file.bind(1, i);
        file.bind(2, name);
        file.bind(3, (recv_ / name).string());
        file.bind(4, 5000 - i);
        file.exec();
        // An executed statement has to be reset before it can be bound and run again.
        file.reset();
      }
    }
    engine().trust_device(protocol::PeerInfo{kPeer, "key", "Laptop", "desktop", "Linux"}, "code");
  }

  // The reply as the UI would see it: {"ok": value} or {"err": text}.
  Json call(const std::string& action, const Json& args) {
    // Starts the command on the runtime's executor and blocks this thread for the reply, so that
    // executor must be running on another thread. Waiting here also keeps action and args alive
    // for as long as the coroutine may refer to them.
    auto reply = boost::asio::co_spawn(runtime_->executor(), call_command_body(engine_, app_, action, args),
                                       boost::asio::use_future)
                     .get();
    return reply ? Json{{"ok", *reply}} : Json{{"err", reply.error()}};
  }
  std::vector<std::string> history_ids(const Json& args) {
    const Json reply = call("history", args);
    std::vector<std::string> out;
    // Reading with at() throws when the reply is an error or an entry has no id, so a failed
    // command cannot pass for an empty history.
    for (const auto& v : reply.at("ok")) out.push_back(v.at("id"));
    return out;
  }
  // Reads the engine's current state on each call, and throws if the device is no longer trusted.
  model::TrustedDevice device() { return engine_->trusted_devices().at(kPeer); }

  fs::path recv_;
  NoDesktop app_;
};

// The cases share one engine and run in order. This works because none of them is expected to
// change anything, which the checks after the loop confirm.
TEST_F(DispatchTest, MissingOrIllTypedArgumentsTakeTheReadersDefaults) {
  struct Case {
    const char* name;
    std::string action;
    Json args;
    Json reply;
  };
  // The reply of a command that succeeds with nothing to report. Several cases get it for an id
  // that matches nothing, so it does not mean that something was done.
  const Json null_reply{{"ok", nullptr}};
  const std::vector<Case> cases{
      {"name matched exactly", "Stage", Json::object(), {{"err", "unknown"}}},
      {"empty name", "", Json::object(), {{"err", "unknown"}}},
      {"known name not served yet", "diagnostics", Json::object(), {{"err", "unknown"}}},
      {"rename without a name", "renameFile", {{"id", "t-recv:0"}}, {{"err", "empty-path"}}},
      {"rename with a number as name", "renameFile", {{"id", "t-recv:0"}, {"name", 5}}, {{"err", "empty-path"}}},
      {"rename to white space", "renameFile", {{"id", "t-recv:0"}, {"name", " \t "}}, {{"err", "empty-path"}}},
      {"rename with a backslash", "renameFile", {{"id", "t-recv:0"}, {"name", "x\\y.txt"}}, {{"err", "bad-separator"}}},
      {"rename to a trailing dot", "renameFile", {{"id", "t-recv:0"}, {"name", "x.txt."}}, {{"err", "bad-name"}}},
      {"rename onto another file", "renameFile", {{"id", "t-recv:0"}, {"name", "b.txt"}}, {{"err", "name-exists"}}},
      {"rename to its own name", "renameFile", {{"id", "t-recv:0"}, {"name", "a.txt"}}, null_reply},
      {"id without a colon", "renameFile", {{"id", "t-recv"}, {"name", "x.txt"}}, {{"err", "not-found"}}},
      {"id not a text", "renameFile", {{"id", 0}, {"name", "x.txt"}}, {{"err", "not-found"}}},
      {"index not a number", "renameFile", {{"id", "t-recv:x"}, {"name", "x.txt"}}, {{"err", "error"}}},
      {"delete with args an array", "deleteFile", Json::array({"t-recv:0"}), {{"err", "not-found"}}},
      {"delete history without id", "deleteHistory", Json::object(), {{"err", "not-found"}}},
      {"delete history with id a number", "deleteHistory", {{"id", 7}}, {{"err", "not-found"}}},
      {"delete history of no transfer", "deleteHistory", {{"id", "nope"}}, null_reply},
      {"history with args null", "history", nullptr, {{"ok", Json::array()}}},
      {"stage with paths a text", "stage", {{"paths", (recv_ / "a.txt").string()}}, null_reply},
      {"unstage with id a number", "unstage", {{"id", 3}}, null_reply},
      {"clear staged with args a text", "clearStaged", "all", null_reply},
      {"pause with id a list", "pause", {{"id", Json::array({"t-sent"})}}, null_reply},
      {"cancel with args null", "cancel", nullptr, null_reply},
      {"auto without id", "deviceAuto", {{"on", true}}, null_reply},
      {"rename device without id", "deviceRename", {{"name", "Desk"}}, null_reply},
      {"confirm with yes a text", "confirmPairing", {{"yes", "true"}}, null_reply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.action, c.args), c.reply);
  }
  // Nothing above renamed, deleted, staged or hid anything.
  EXPECT_TRUE(fs::exists(recv_ / "a.txt"));
  EXPECT_TRUE(engine_->staged().empty());
  // All three transfers are still listed, so neither deleteHistory nor any other case removed one.
  EXPECT_EQ(history_ids({{"direction", "all"}, {"status", "all"}}),
            (std::vector<std::string>{"t-sent", "t-recv", "t-gone"}));
  // State answers in full even when its arguments are not an object.
  EXPECT_TRUE(call("state", "not an object").at("ok").at("staged").is_array());
}

// A missing or ill-typed direction or status reads as empty text, which is not "all" and so
// matches no transfer. An empty search, by contrast, matches everything. Searching "b.txt" finds
// t-recv through its file rows, as the transfer itself is named a.txt.
TEST_F(DispatchTest, HistoryFiltersReadTheirOwnKeys) {
  struct Case {
    const char* name;
    Json args;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {"filters missing match nothing", {{"search", ""}}, {}},
      {"filters not texts match nothing", {{"direction", 1}, {"status", true}}, {}},
      {"sent only", {{"direction", "send"}, {"status", "all"}}, {"t-sent", "t-gone"}},
      {"failed takes in cancelled", {{"direction", "all"}, {"status", "failed"}}, {"t-gone"}},
      {"search not a text matches all", {{"search", 5}, {"direction", "all"}, {"status", "completed"}},
       {"t-sent", "t-recv"}},
      {"search in file paths", {{"search", "b.txt"}, {"direction", "all"}, {"status", "all"}}, {"t-recv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history_ids(c.args), c.ids);
  }
}

TEST_F(DispatchTest, DeviceFlagIsTrueOnlyForJsonTrueAndBlankNamesClearTheAlias) {
  struct Case {
    const char* name;
    std::string action;
    Json args;  // "id" is added
    bool auto_receive;
    std::string shown_name;
  };
  const std::vector<Case> cases{
      {"on false", "deviceAuto", {{"on", false}}, false, "Laptop"},
      {"on true", "deviceAuto", {{"on", true}}, true, "Laptop"},
      {"on the text true", "deviceAuto", {{"on", "true"}}, false, "Laptop"},
      {"on true again", "deviceAuto", {{"on", true}}, true, "Laptop"},
      {"on one", "deviceAuto", {{"on", 1}}, false, "Laptop"},
      {"on true once more", "deviceAuto", {{"on", true}}, true, "Laptop"},
      {"on missing", "deviceAuto", Json::object(), false, "Laptop"},
      {"alias trimmed", "deviceRename", {{"name", "  Desk \n"}}, false, "Desk"},
      {"alias of blanks and invisibles", "deviceRename", {{"name", " \u200b\t "}}, false, "Laptop"},
      {"alias again", "deviceRename", {{"name", "Desk"}}, false, "Desk"},
      {"alias not a text", "deviceRename", {{"name", 5}}, false, "Laptop"},
      {"alias cut to 64 characters", "deviceRename", {{"name", repeat("\u00e9", 70)}}, false, repeat("\u00e9", 64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = c.args;
    // Added here so that each case varies only the key under test.
    args["id"] = kPeer;
    // The round parentheses keep the comma in the braces from splitting the macro's arguments. An
    // assertion is used because later cases depend on this one having worked.
    ASSERT_EQ(call(c.action, args), Json({{"ok", nullptr}}));
    EXPECT_EQ(device().auto_receive, c.auto_receive);
    EXPECT_EQ(device().name, c.shown_name);
  }
}

}  // namespace
}  // namespace kovalin::commands
