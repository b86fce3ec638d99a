// The UI state through kovalin-headless: the "state" action's reply on a
// fresh data folder, and the "state" event lines that changes bring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_fixture.hpp"
#include "identity/identity.hpp"
#include "protocol/settings.hpp"

namespace kovalin::commands {
namespace {

using Json = nlohmann::json;
using namespace kovalin::commands::testing;

class HeadlessStateTest : public HeadlessTest {
 protected:
  // The settings a fresh folder starts with, normalised, as a JSON value.
  Json fresh_settings() const {
    protocol::Settings expected = start_settings();
    protocol::normalize_settings(expected);
    return protocol::serialize_settings(expected);
  }
};

std::vector<std::string> keys_in_text_order(const std::string& object_text) {
  std::vector<std::string> keys;
  const auto doc = nlohmann::ordered_json::parse(object_text);
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  return keys;
}

TEST_F(HeadlessStateTest, StateActionAnswersTheWholeSnapshotOfAFreshFolder) {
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

TEST_F(HeadlessStateTest, SettingsChangeIsFollowedByExactlyOneFreshStateEvent) {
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

TEST_F(HeadlessStateTest, BurstOfChangesEndsWithAnEventOfTheLatestState) {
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
