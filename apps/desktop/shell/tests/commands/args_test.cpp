/*
 * Pins down how the argument readers, the error texts and the action table treat good and bad
 * input. The readers take JSON of any shape and a key, and fall back to an empty or false default
 * instead of throwing. An Error has two texts: ui_error_text gives the UI a known code or plain
 * "error", while text() keeps the detail of an error without a code. The action checks require
 * exact, unique names.
 */
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "commands/actions.hpp"
#include "commands/args.hpp"
#include "commands/bridge.hpp"

namespace kovalin::commands {
namespace {

// Only the empty object could hold a key at all. For null, text, a list or a number the lookup
// itself would be wrong, so each reader has to check the shape first.
TEST(Args, ReadersTolerateAnyShape) {
  const Json shapes[] = {nullptr, "text", Json::array({1, 2}), 5, Json::object()};
  for (const auto& args : shapes) {
    SCOPED_TRACE(args.dump());
    EXPECT_TRUE(arg_value(args, "id").is_null());
    EXPECT_EQ(arg_text(args, "id"), "");
    EXPECT_FALSE(arg_bool(args, "on"));
    EXPECT_FALSE(arg_i64(args, "at"));
    EXPECT_TRUE(arg_text_list(args, "paths").empty());
    EXPECT_FALSE(arg_opt_text(args, "conflict"));
  }
}

// Nothing is converted: 1 is not true, the digits in a text are not a number and 1.5 is not
// rounded. The value of "big" is 2^64 - 1, which does not fit a signed 64-bit integer and so
// counts as absent. A list keeps its texts in order and drops the rest.
TEST(Args, TypedReadsTakeOnlyTheirType) {
  auto args = Json::parse(R"({"id":"x","n":3,"on":true,"off":"true","one":1,
    "paths":["a",3,null,"b"],"frac":1.5,"digits":"1700000000000","neg":-5,
    "big":18446744073709551615,"c":"keep"})");
  EXPECT_EQ(arg_text(args, "id"), "x");
  EXPECT_EQ(arg_text(args, "n"), "");
  EXPECT_TRUE(arg_bool(args, "on"));
  EXPECT_FALSE(arg_bool(args, "off"));
  EXPECT_FALSE(arg_bool(args, "one"));
  EXPECT_EQ(arg_text_list(args, "paths"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(arg_i64(args, "frac"));
  EXPECT_FALSE(arg_i64(args, "digits"));
  EXPECT_FALSE(arg_i64(args, "big"));
  EXPECT_EQ(arg_i64(args, "neg"), -5);
  EXPECT_EQ(arg_i64(args, "n"), 3);
  EXPECT_EQ(arg_opt_text(args, "c"), "keep");
  EXPECT_FALSE(arg_opt_text(args, "n"));
}

TEST(Bridge, ErrorTextRule) {
  struct Case {
    const char* name;
    Error error;
    std::string shown;
  } cases[] = {
      {"a code the UI knows", Error(Errc::not_found), "not-found"},
      {"a known code keeps its text with a detail", Error(Errc::bad_name, "while renaming"), "bad-name"},
      {"a message", Error::message("database", "database is locked"), "error"},
      {"a short message is still a message", Error("nope"), "error"},
      {"a code meant for the log", Error(Errc::timed_out), "error"},
      {"no code of its own, no detail", Error(), "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui_error_text(c.error), c.shown);
  }
}

// Peers, logs and the tests read `text()`: the detail of a code-less
// error, else the code's text, exactly as each code was written before.
TEST(Bridge, ErrorTextOnTheWire) {
  EXPECT_EQ(Error(Errc::name_exists).text(), "name-exists");
  EXPECT_EQ(Error(Errc::name_exists, "b.txt").text(), "name-exists");
  EXPECT_EQ(Error::message("opening x", "denied").text(), "opening x: denied");
  EXPECT_EQ(Error(Errc::leaves_receive_folder).text(), "path leaves the receive folder");
  EXPECT_TRUE(Error(Errc::closed).is(Errc::closed));
  // The same word without the code does not match, because is() goes by code and not by text.
  EXPECT_FALSE(Error("closed").is(Errc::closed));
}

TEST(Bridge, ActionNamesMatchExactly) {
  EXPECT_TRUE(is_known_action("state"));
  EXPECT_TRUE(is_known_action("openReceivedFolder"));
  EXPECT_FALSE(is_known_action("State"));
  EXPECT_FALSE(is_known_action("state "));
  EXPECT_FALSE(is_known_action(""));
  // A second entry of a name would never be reached.
  std::set<std::string_view> names;
  for (const Action& a : actions()) EXPECT_TRUE(names.insert(a.name).second) << a.name;
}

}  // namespace
}  // namespace kovalin::commands
