// The pairing actions through kovalin-headless, which has neither a
// signaling connection nor a LAN service: every start ends at once, and the
// last "state" event shows how.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_fixture.hpp"

namespace kovalin::commands {
namespace {

using Json = nlohmann::json;
using namespace kovalin::commands::testing;

// Sends one pairing request per process and reads the result from the last state event, because
// the reply is a bare null whether pairing worked or not. Each row starts with no pairing open,
// since the previous process has ended. Failures therefore appear as a role, a stage and an error
// code within the state.
TEST_F(HeadlessTest, PairingActionsReplyNullAndShowTheOutcomeInTheState) {
  struct Row {
    const char* name;
    std::string request;
    Json pairing;  // the last event's "pairing" member (role, stage, error), null for none
  };
  // A braced list of key and value pairs becomes a JSON object, while nullptr becomes JSON null
  // and stands for no pairing at all.
  const std::vector<Row> rows = {
      {"start without any route", R"({"cmd":"startPairing","args":{}})",
       {{"role", "creator"}, {"stage", "failed"}, {"error", "offline"}}},
      {"join with five digits", R"({"cmd":"joinPairing","args":{"input":"12345"}})",
       {{"role", "joiner"}, {"stage", "failed"}, {"error", "bad-code"}}},
      {"join with input not a text", R"({"cmd":"joinPairing","args":{"input":123456}})",
       {{"role", "joiner"}, {"stage", "failed"}, {"error", "bad-code"}}},
      {"nearby device without a link", R"({"cmd":"pairNearby","args":{"id":"0123456789abcdef0123456789abcdef"}})",
       {{"role", "joiner"}, {"stage", "failed"}, {"error", "unreachable"}}},
      {"close with nothing open", R"({"cmd":"closePairing","args":{}})", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome r = run({row.request});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::vector<std::string>{R"({"ok":null})"});
    ASSERT_FALSE(r.events.empty());
    // Earlier events may show steps on the way, so only the last one is judged.
    const Json pairing = Json::parse(r.events.back())["payload"]["pairing"];
    if (row.pairing.is_null()) {
      EXPECT_TRUE(pairing.is_null()) << pairing;
      continue;
    }
    // Must come before the lookups, since indexing a non-object by key throws.
    ASSERT_TRUE(pairing.is_object()) << pairing;
    // Only the members named in the row are compared; others may be present.
    for (const auto& [key, value] : row.pairing.items()) EXPECT_EQ(pairing[key], value) << key;
    EXPECT_TRUE(pairing["peer"].is_null());
  }
}

// Confirming with or without an answer and revoking an unknown device all succeed quietly, so
// callers need not check first.
TEST_F(HeadlessTest, ConfirmAndRevokeWithoutAnythingToActOnReplyNull) {
  for (const char* request : {R"({"cmd":"confirmPairing","args":{"yes":true}})",
                              R"({"cmd":"confirmPairing","args":{}})",
                              R"({"cmd":"deviceRevoke","args":{"id":"0123456789abcdef0123456789abcdef"}})"}) {
    SCOPED_TRACE(request);
    Outcome r = run({request});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::vector<std::string>{R"({"ok":null})"});
  }
}

}  // namespace
}  // namespace kovalin::commands
