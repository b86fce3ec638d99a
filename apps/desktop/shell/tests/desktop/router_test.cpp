// Every message the page can post, and what the bridge makes of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/router.hpp"

namespace kovalin::bridge {
namespace {

using Json = nlohmann::json;

// What a route comes to, in one comparable text.
std::string describe(const Route& r) {
  // The tests run in order and whatever is left must be a Refusal, as std::get throws on any other
  // alternative. A route type added to the variant therefore needs its own branch here. A
  // CallRequest with cmd "state" and empty args comes out as "call state {}".
  if (auto* c = std::get_if<CallRequest>(&r)) return "call " + c->cmd + " " + c->args.dump();
  if (auto* l = std::get_if<ListenRequest>(&r)) return "listen " + l->event;
  if (auto* u = std::get_if<UnlistenRequest>(&r)) return "unlisten " + u->event + " " + std::to_string(u->id);
  return "refused " + std::get<Refusal>(r).text;
}

// Each message is parsed first and then routed, so the cases cover well-formed JSON of the wrong
// shape. Comparing the described text pins both the chosen alternative and its contents, including
// the exact wording of refusals.
TEST(Router, RoutesEachMessage) {
  struct Case {
    const char* name;
    const char* message;
    const char* route;
  };
  // A key that is present with null differs from a key that is absent: null args give "call state
  // null", while leaving args out is refused. Command names match exactly, so neither "Call" nor
  // "calls" is taken for "call".
  const Case cases[] = {
      {"call", R"({"command":"call","payload":{"cmd":"state","args":{}}})", "call state {}"},
      {"call with null args", R"({"command":"call","payload":{"cmd":"state","args":null}})", "call state null"},
      {"unknown action still reaches the dispatcher", R"({"command":"call","payload":{"cmd":"nope","args":1}})",
       "call nope 1"},
      {"missing cmd", R"({"command":"call","payload":{"args":{}}})",
       "refused command call missing required key cmd"},
      {"cmd not a string", R"({"command":"call","payload":{"cmd":5,"args":{}}})",
       "refused invalid args `cmd` for command `call`: not a string"},
      {"missing args", R"({"command":"call","payload":{"cmd":"state"}})",
       "refused command call missing required key args"},
      {"payload not an object", R"({"command":"call","payload":[1]})", "refused invalid request: not a JSON object"},
      {"listen", R"({"command":"plugin:event|listen","payload":{"event":"state"}})", "listen state"},
      {"listen without event", R"({"command":"plugin:event|listen","payload":{}})",
       "refused command plugin:event|listen missing required key event"},
      {"unlisten", R"({"command":"plugin:event|unlisten","payload":{"event":"toast","id":7}})", "unlisten toast 7"},
      {"unlisten with a negative id", R"({"command":"plugin:event|unlisten","payload":{"event":"toast","id":-1}})",
       "refused invalid args `id` for command `plugin:event|unlisten`: not an unsigned integer"},
      {"other plugin command", R"({"command":"plugin:window|close","payload":{}})",
       "refused Command plugin:window|close not allowed by ACL"},
      {"capital C", R"({"command":"Call","payload":{"cmd":"state","args":{}}})", "refused Command Call not found"},
      {"trailing letter", R"({"command":"calls","payload":{"cmd":"state","args":{}}})",
       "refused Command calls not found"},
      {"not an object", R"("call")", "refused invalid request: not a JSON object"},
      {"no command", R"({"payload":{}})", "refused invalid request: no command name"},
      {"command not a string", R"({"command":1})", "refused invalid request: no command name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The left side is a std::string, so this compares characters and not pointers.
    EXPECT_EQ(describe(route_message(Json::parse(c.message))), c.route);
  }
  // A value the page could not turn into JSON.
  EXPECT_EQ(describe(route_message(Json(Json::value_t::discarded))), "refused invalid request: not JSON");
}

// The first three replies are compared as raw text, which fixes the compact form without spaces
// that the receiver parses.
TEST(Router, RepliesAreJsonEvenForBrokenText) {
  EXPECT_EQ(ok_reply(Json{{"a", 1}}), R"({"ok":{"a":1}})");
  EXPECT_EQ(ok_reply(nullptr), R"({"ok":null})");
  EXPECT_EQ(err_reply("not-found"), R"({"err":"not-found"})");
  // Ill-formed UTF-8 (a lone continuation byte) is repaired, not thrown on.
  auto reply = Json::parse(ok_reply(std::string("a\x80z")));
  // The byte 0x80 comes back as EF BF BD, the UTF-8 form of U+FFFD, with its neighbours a and z
  // untouched.
  EXPECT_EQ(reply["ok"], "a\xEF\xBF\xBDz");
  // Parsing the reply back checks that quote and backslash survive the round trip, whichever
  // escapes the writer picks.
  EXPECT_EQ(Json::parse(err_reply("quote \" and \\")).at("err"), "quote \" and \\");
}

// The steps build on each other: both ids stay held until the matching unlisten, and later checks
// depend on which event is still registered.
TEST(Listeners, IdsAreOwnedByTheirEvent) {
  Listeners l;
  const auto state = l.listen("state");
  const auto toast = l.listen("toast");
  // Without distinct ids the mismatched unlisten below would prove nothing.
  EXPECT_NE(state, toast);
  EXPECT_TRUE(l.has("state"));
  EXPECT_FALSE(l.unlisten("state", toast));  // the id of another event
  EXPECT_TRUE(l.unlisten("state", state));
  // The first removal used the id up, so repeating it reports false instead of failing.
  EXPECT_FALSE(l.unlisten("state", state));
  EXPECT_FALSE(l.has("state"));
  EXPECT_TRUE(l.has("toast"));
  // The earlier "state" id is free by now, yet the new one must lie above the highest id given out
  // so far, which is toast's.
  EXPECT_GT(l.listen("state"), toast);  // never reused
  l.clear();
  EXPECT_FALSE(l.has("toast"));
}

}  // namespace
}  // namespace kovalin::bridge
