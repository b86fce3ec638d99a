/*
 * Checks the text form of a list of rules: the exact bytes serialize_rules writes and what
 * deserialize_rules accepts, ignores or refuses. The two are not mirror images, because the error
 * text is written out but dropped on reading. Refusals are compared by kind, and for two of them
 * also by the wording that names the key. One bad rule refuses the whole list, so there is no
 * partial result to handle.
 */
#include <gtest/gtest.h>

#include "protocol/rule.hpp"

namespace kovalin::protocol {
namespace {

// The folder and device are fixed so that tests vary just the members that matter to them; the
// arguments are taken by value and moved into the record.
Rule rule(std::string id, bool on, std::set<std::string> seen, std::string error = "") {
  return Rule{std::move(id), "/home/u/Pictures", "0123456789abcdef0123456789abcdef", on, std::move(error),
              std::move(seen)};
}

TEST(Rules, WritesCompactInDeclaredOrder) {
  EXPECT_EQ(serialize_rules({}), "[]");
  // The seen names are given as b.jpg first but expected with the a name first, because a std::set
  // hands them out in byte order. This makes the written text independent of the order in which
  // files were added.
  EXPECT_EQ(serialize_rules({rule("r1", true, {}), rule("r\"2", false, {"b.jpg", "a \u00E9.png"}, "send-failed")}),
            R"([{"id":"r1","folder":"/home/u/Pictures","device":"0123456789abcdef0123456789abcdef",)"
            R"("on":true,"error":"","seen":[]},)"
            R"({"id":"r\"2","folder":"/home/u/Pictures","device":"0123456789abcdef0123456789abcdef",)"
            R"("on":false,"error":"send-failed","seen":["a )" "\u00E9" R"(.png","b.jpg"]}])");
}

TEST(Rules, RoundTripDropsOnlyTheError) {
  const std::vector<Rule> rules{rule("a", true, {"x", "y", "z"}, "folder-missing"), rule("b", false, {})};
  auto back = deserialize_rules(serialize_rules(rules));
  ASSERT_TRUE(back) << back.error().detail;
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].error, "");
  // The expected rule is the original with its error cleared, so a loss in any other member would
  // still show. The second rule has no error to begin with and is compared as it is.
  Rule expected = rules[0];
  expected.error.clear();
  EXPECT_EQ((*back)[0], expected);
  EXPECT_EQ((*back)[1], rules[1]);
}

TEST(Rules, ReaderTable) {
  // These are members without the surrounding braces, so a row can put further members before or
  // after them and close the object itself.
  const std::string base = R"("id":"r","folder":"/f","device":"d","on":true)";
  struct Case {
    const char* name;
    std::string text;
    // An accepted row differs from the others in this set alone, so the whole expected rule can be
    // built from it.
    std::optional<std::set<std::string>> seen;  // nullopt: refused
    JsonErrorKind kind = JsonErrorKind::syntax;
  } cases[] = {
      {"no seen", "[{" + base + "}]", std::set<std::string>{}},
      {"seen null", "[{" + base + R"(,"seen":null}])", std::set<std::string>{}},
      {"seen with repeats, any order", "[{" + base + R"(,"seen":["b","a","b"]}])", std::set<std::string>{"a", "b"}},
      {"error of any type skipped", "[{" + base + R"(,"error":{"x":[1]},"error":7}])", std::set<std::string>{}},
      {"unknown member skipped", "[{\"extra\":[1,2]," + base + "}]", std::set<std::string>{}},
      {"whitespace around", " \n[{" + base + "}]\r\n\t", std::set<std::string>{}},
      {"missing on", R"([{"id":"r","folder":"/f","device":"d"}])", std::nullopt, JsonErrorKind::missing_field},
      {"missing id", R"([{"folder":"/f","device":"d","on":true}])", std::nullopt, JsonErrorKind::missing_field},
      {"duplicate id", "[{" + base + R"(,"id":"again"}])", std::nullopt, JsonErrorKind::duplicate_field},
      {"duplicate seen", "[{" + base + R"(,"seen":[],"seen":[]}])", std::nullopt, JsonErrorKind::duplicate_field},
      {"on as number", R"([{"id":"r","folder":"/f","device":"d","on":1}])", std::nullopt, JsonErrorKind::invalid_type},
      {"device null", R"([{"id":"r","folder":"/f","device":null,"on":true}])", std::nullopt, JsonErrorKind::invalid_type},
      {"seen a string", "[{" + base + R"(,"seen":"a"}])", std::nullopt, JsonErrorKind::invalid_type},
      {"seen with a number", "[{" + base + R"(,"seen":["a",1]}])", std::nullopt, JsonErrorKind::invalid_type},
      {"rule as array", R"([["r","/f","d",true,"",[]]])", std::nullopt, JsonErrorKind::invalid_type},
      {"list is an object", "{" + base + "}", std::nullopt, JsonErrorKind::invalid_type},
      {"trailing text", "[]x", std::nullopt, JsonErrorKind::syntax},
      {"one bad rule refuses the list", "[{" + base + R"(},{"id":"r2"}])", std::nullopt, JsonErrorKind::missing_field},
  };
  // Repeating a known member such as id or seen is a duplicate_field refusal, but error is skipped
  // like an unknown member: the row that has it twice, once as an object and once as 7, still
  // reads. A missing or null seen gives the empty set, while a null device is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize_rules(c.text);
    if (!c.seen) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, c.kind) << r.error().detail;
      continue;
    }
    ASSERT_TRUE(r) << r.error().detail;
    // The size has to be settled before the first element is used, and a failure here ends the
    // test.
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0], (Rule{"r", "/f", "d", true, "", *c.seen}));
  }
}

TEST(Rules, ErrorsNameTheKey) {
  auto r = deserialize_rules(R"([{"id":"r","folder":"/f","device":"d"}])");
  ASSERT_FALSE(r);
  // The wording is fixed in full, including the backquotes around the key. The duplicate is
  // reported even though both folder values are valid by themselves.
  EXPECT_EQ(r.error().detail, "missing field `on`");
  auto d = deserialize_rules(R"([{"id":"r","folder":"/f","folder":"/g","device":"d","on":true}])");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().detail, "duplicate field `folder`");
}

}  // namespace
}  // namespace kovalin::protocol
