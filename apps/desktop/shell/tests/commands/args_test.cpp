#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "commands/actions.hpp"
#include "commands/args.hpp"
#include "commands/bridge.hpp"

namespace kovalin::commands {
namespace {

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
    std::string message, shown;
  } cases[] = {
      {"not-found", "not-found"},
      {"database is locked", "error"},
      {std::string(39, 'a'), std::string(39, 'a')},
      {std::string(40, 'a'), "error"},
      {"", ""},
      {"tab\there", "tab\there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ui_error_text(c.message), c.shown);
  }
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
