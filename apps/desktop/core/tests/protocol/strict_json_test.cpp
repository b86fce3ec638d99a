/*
 * Checks the JSON layer that the other readers stand on: strict parsing, number classes and
 * integer widths, binding of members to slots, and writing. A text goes through parse_strict into
 * a document whose nodes are read by typed functions, or through parse_generic into an nlohmann
 * value; both have to refuse the same malformed texts with the same kind. JsonDocument::from_value
 * gives an existing value the same node view, so one set of readers serves both sources. The
 * writers are checked by exact text, and several outputs are parsed again to show that they are
 * valid.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "protocol/strict_json.hpp"

namespace kovalin::protocol {
namespace {

// Builds empty containers inside one another: two levels of square brackets give [[]].
std::string nested(std::size_t levels, char open, char close) {
  return std::string(levels, open) + std::string(levels, close);
}

TEST(StrictJson, RefusesWhatNlohmannLetsThrough) {
  struct Case {
    const char* name;
    std::string text;
    JsonErrorKind kind;
  };
  // Texts with a NUL byte are given with their length, because a std::string built from a bare
  // literal would end at that byte; {"a":1}, the NUL and {"a":2} make 15 bytes. An object counts
  // as a level like an array, so one object around 127 arrays reaches 128 and is refused, while
  // 127 levels are still accepted by the next test.
  const Case cases[] = {
      {"empty", "", JsonErrorKind::syntax},
      {"only whitespace", " \n", JsonErrorKind::syntax},
      {"second value", "{} {}", JsonErrorKind::syntax},
      {"trailing comma", "{},", JsonErrorKind::syntax},
      {"trailing garbage", "1x", JsonErrorKind::syntax},
      {"comment", "{} // c", JsonErrorKind::syntax},
      {"ill-formed utf-8 in string", "\"\xC3\x28\"", JsonErrorKind::syntax},
      {"lone surrogate escape", "\"\\ud800\"", JsonErrorKind::syntax},
      {"raw control in string", "\"a\x01\"", JsonErrorKind::syntax},
      {"leading zero", "01", JsonErrorKind::syntax},
      // nlohmann ends the input at a NUL byte and skips a leading BOM.
      {"NUL after the value", std::string("{}\0", 3), JsonErrorKind::syntax},
      {"second value after a NUL", std::string("{\"a\":1}\0{\"a\":2}", 15), JsonErrorKind::syntax},
      {"byte order mark before the value", "\xEF\xBB\xBF{}", JsonErrorKind::syntax},
      {"128 arrays", nested(128, '[', ']'), JsonErrorKind::too_deep},
      {"128 levels inside an object",
       "{\"x\":" + nested(127, '[', ']') + "}", JsonErrorKind::too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_strict(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().detail;
    // The generic parser gets the same text, so that a caller choosing it does not get looser
    // rules.
    auto g = parse_generic(c.text);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().kind, c.kind);
  }
}

TEST(StrictJson, AcceptsWhitespaceAndTheDepthLimit) {
  for (std::string text : {std::string(" \t\r\n{} \t\r\n"), nested(127, '[', ']'),
                           std::string("\"\\u00e9\\ud83d\\ude00\"")}) {
    // The trace is shortened because the nested text is 254 characters long.
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_TRUE(parse_strict(text));
    EXPECT_TRUE(parse_generic(text));
  }
}

TEST(StrictJson, ClassifiesNumbersByTheirText) {
  struct Case {
    const char* text;
    JsonKind kind;
  };
  // Rows sit on both sides of each limit: 18446744073709551615 still fits 64 unsigned bits and one
  // more makes a big_integer, as does one below the smallest signed value. -0 is a floating-point
  // number although it has no fraction or exponent.
  const Case cases[] = {
      {"0", JsonKind::unsigned_int},
      {"18446744073709551615", JsonKind::unsigned_int},
      {"18446744073709551616", JsonKind::big_integer},
      {"-1", JsonKind::negative_int},
      {"-9223372036854775808", JsonKind::negative_int},
      {"-9223372036854775809", JsonKind::big_integer},
      {"-0", JsonKind::float_number},
      {"1.0", JsonKind::float_number},
      {"1e3", JsonKind::float_number},
      {"1E3", JsonKind::float_number},
      {"-0.0", JsonKind::float_number},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse_strict(c.text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().kind(), c.kind);
  }
}

TEST(StrictJson, IntegerWidthsAreEnforced) {
  struct Case {
    const char* text;
    bool u8_ok, u32_ok, u64_ok, i64_ok;
    // Left at its default in rows where all four widths accept the number.
    JsonErrorKind refusal;  // for the widths that refuse
  };
  // A number too large for the type asked for, or negative for an unsigned one, is invalid_value:
  // 256 is refused as 8 bits and accepted as 32. A token that is not an integer is invalid_type at
  // each width, so 1.0 does not pass as 1.
  const Case cases[] = {
      {"0", true, true, true, true, {}},
      {"255", true, true, true, true, {}},
      {"256", false, true, true, true, JsonErrorKind::invalid_value},
      {"4294967295", false, true, true, true, JsonErrorKind::invalid_value},
      {"4294967296", false, false, true, true, JsonErrorKind::invalid_value},
      {"9223372036854775808", false, false, true, false, JsonErrorKind::invalid_value},
      {"18446744073709551616", false, false, false, false, JsonErrorKind::invalid_value},
      {"-1", false, false, false, true, JsonErrorKind::invalid_value},
      {"1.0", false, false, false, false, JsonErrorKind::invalid_type},
      {"1e3", false, false, false, false, JsonErrorKind::invalid_type},
      {"-0", false, false, false, false, JsonErrorKind::invalid_type},
      {"\"1\"", false, false, false, false, JsonErrorKind::invalid_type},
      {"true", false, false, false, false, JsonErrorKind::invalid_type},
      {"null", false, false, false, false, JsonErrorKind::invalid_type},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = parse_strict(c.text);
    ASSERT_TRUE(doc);
    auto v = doc->root();
    // Generic because each width gives a different result type. The error is looked at only when
    // the read did fail; if it succeeded against the table, the line above has recorded that and
    // there is no error to ask for.
    auto check = [&](auto r, bool ok) {
      EXPECT_EQ(r.has_value(), ok);
      if (!ok && !r) {
        EXPECT_EQ(r.error().kind, c.refusal) << r.error().detail;
      }
    };
    check(read_uint<std::uint8_t>(v), c.u8_ok);
    check(read_uint<std::uint32_t>(v), c.u32_ok);
    check(read_uint<std::uint64_t>(v), c.u64_ok);
    check(read_int<std::int64_t>(v), c.i64_ok);
  }
  auto doc = parse_strict("-9223372036854775808");
  // The smallest signed value has no positive counterpart of the same width, so a reader that
  // parsed the digits and then negated them could overflow here.
  EXPECT_EQ(read_int<std::int64_t>(doc->root()).value(), INT64_MIN);
}

TEST(StrictJson, BindMembersByNameOrPosition) {
  const std::array<std::string_view, 3> names{"a", "b", "c"};
  struct Case {
    const char* name;
    const char* text;
    std::optional<JsonErrorKind> error;
    std::string present;  // which slots are filled, e.g. "ab"
  };
  // A repeated key is refused only when it is one of the names; unknown keys are skipped without
  // being compared. A null fills its slot, and an array may be shorter than the list of names but
  // not longer.
  const Case cases[] = {
      {"declared order", R"({"a":1,"b":2,"c":3})", {}, "abc"},
      {"any order", R"({"c":3,"a":1})", {}, "ac"},
      {"unknown skipped, even nested", R"({"x":{"y":[1,{"z":2}]},"b":2})", {}, "b"},
      {"duplicate unknown key is skipped", R"({"x":1,"x":2,"a":1})", {}, "a"},
      {"duplicate known key", R"({"a":1,"b":2,"a":1})", JsonErrorKind::duplicate_field, ""},
      {"null is present", R"({"a":null})", {}, "a"},
      {"array form", R"([1,2,3])", {}, "abc"},
      {"short array", R"([1])", {}, "a"},
      {"long array", R"([1,2,3,4])", JsonErrorKind::invalid_length, ""},
      {"string", R"("abc")", JsonErrorKind::invalid_type, ""},
      {"keys are case-sensitive", R"({"A":1})", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_strict(c.text);
    ASSERT_TRUE(doc);
    auto bound = bind_members(doc->root(), names, "struct T with 3 elements");
    if (c.error) {
      ASSERT_FALSE(bound);
      EXPECT_EQ(bound.error().kind, *c.error);
      continue;
    }
    ASSERT_TRUE(bound) << bound.error().detail;
    std::string present;
    // Slots follow the order of names, not of the text, so {"c":3,"a":1} gives "ac".
    for (std::size_t i = 0; i < 3; ++i)
      if (bound->slot[i]) present += names[i];
    EXPECT_EQ(present, c.present);
  }
}

TEST(StrictJson, MissingAndOptionalMembers) {
  const std::array<std::string_view, 2> names{"a", "b"};
  auto doc = parse_strict(R"({"b":null})");
  ASSERT_TRUE(doc);
  auto bound = bind_members(doc->root(), names, "T");
  ASSERT_TRUE(bound);
  auto missing = bound->required(0, "a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, JsonErrorKind::missing_field);
  EXPECT_EQ(missing.error().detail, "missing field `a`");
  EXPECT_FALSE(bound->optional(1));  // null counts as absent
  // The same null member counts as present when asked for as required, so refusing null is left to
  // the typed reader that gets it.
  EXPECT_TRUE(bound->required(1, "b"));
}

TEST(StrictJson, ReadsStringsWithEscapesAndKeepsSourceOrder) {
  auto doc = parse_strict(R"({"z":"a\"\\\n\u00e9","a":[true,false,null]})");
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto m : doc->root().members()) keys.emplace_back(m.key);
  // The order is that of the text; sorted keys would give a before z.
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a"}));
  auto first = (*doc->root().members().begin()).value;
  EXPECT_EQ(read_string(first).value(), "a\"\\\n\xC3\xA9");
  EXPECT_EQ(doc->root().element(0).kind(), JsonKind::null);  // no positional access to members
  auto arr = doc->root().find("a").value();
  EXPECT_EQ(arr.size(), 3u);
  EXPECT_EQ(arr.element(2).kind(), JsonKind::null);
  EXPECT_FALSE(read_string(arr.element(2)));  // null is no string
  EXPECT_EQ(read_bool(arr.element(0)).value(), true);
}

TEST(StrictJson, WriterIsCompactAndEscapesStandardly) {
  std::string out;
  JsonWriter w(out);
  // The calls name only keys and values; the commas and colons in the expected text come from the
  // writer, also between nested and empty arrays. The smallest signed value is written as a
  // subtraction because its digits without the sign do not fit a long long.
  w.begin_object()
      .key("k").string("q\"b\\n\n\r\t\b\f\x01\x1f\x7f\xC3\xA9")
      .key("n").uint(18446744073709551615ull)
      .key("m").sint(-9223372036854775807ll - 1)
      .key("l").begin_array().begin_array().uint(1).uint(2).end_array().begin_array().end_array().end_array()
      .key("b").boolean(false)
      .key("z").null()
      .end_object();
  EXPECT_EQ(out,
            R"({"k":"q\"b\\n\n\r\t\b\f\u0001\u001f)"
            "\x7f\xC3\xA9"
            R"(","n":18446744073709551615,"m":-9223372036854775808,"l":[[1,2],[]],"b":false,"z":null})");
  // What the writer writes, the strict reader reads.
  EXPECT_TRUE(parse_strict(out));
}

TEST(StrictJson, WriterReplacesIllFormedUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The number of marks depends on how far a sequence was valid. E2 82 is a good start cut short
  // and gives one mark, as F0 9F 98 does before the letter a. In C0 AF, ED A0 80 and F4 90 80 80
  // the second byte already rules the sequence out, so each byte gets its own mark: two, three and
  // four.
  const Case cases[] = {
      {"valid stays", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", "a" + fffd + "b"},
      {"latin-1 byte", "caf\xE9", "caf" + fffd},
      {"truncated 3-byte at end", "x\xE2\x82", "x" + fffd},
      {"truncated 4-byte then ascii", "\xF0\x9F\x98" "a", fffd + "a"},
      {"overlong", "\xC0\xAF", fffd + fffd},
      {"surrogate encoded", "\xED\xA0\x80", fffd + fffd + fffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string written;
    append_json_string(written, c.in);
    EXPECT_EQ(written, "\"" + c.out + "\"");
    auto back = parse_strict(written);
    ASSERT_TRUE(back) << back.error().detail;
    // Reading gives back the repaired text, not the bytes that went in.
    EXPECT_EQ(back->root().as_string(), c.out);
  }
}

TEST(StrictJson, GenericValuesRefuseDuplicatesAndSortKeysByBytes) {
  // The repeated key sits one level down and is still refused; bind_members, by contrast, skips
  // over a repeated key it does not know.
  auto dup = parse_generic(R"({"a":{"x":1,"x":2}})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, JsonErrorKind::duplicate_field);

  auto v = parse_generic("{\"b\":1,\"\xC3\xA9\":2,\"B\":-3,\"a\":[1.5,-0,18446744073709551616]}");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["a"][1].is_number_float());
  EXPECT_TRUE((*v)["a"][2].is_number_float());
  // Byte order puts B before a, a before b, and the letter starting with 0xC3 last. The integer
  // 18446744073709551616 is one above the 64-bit limit, so it is kept as a double and written with
  // an exponent, and -0 keeps its sign as -0.0.
  EXPECT_EQ(write_generic(*v), "{\"B\":-3,\"a\":[1.5,-0.0,1.8446744073709552e+19],\"b\":1,\"\xC3\xA9\":2}");

  nlohmann::json odd = {{"name", std::string("bad\xFF")}, {"inf", INFINITY}, {"whole", 2.0}};
  // JSON has no infinity, so null is written for it, and 2.0 keeps its fraction so that it reads
  // back as a floating-point number.
  EXPECT_EQ(write_generic(odd), "{\"inf\":null,\"name\":\"bad\xEF\xBF\xBD\",\"whole\":2.0}");
}

TEST(StrictJson, FromValueViewsParsedValuesTheSameWay) {
  // 5u is stored as unsigned and 7 as signed; both must read as unsigned integers, while -2 fails
  // by value and 5.0 by type.
  nlohmann::json v = {{"u", 5u}, {"i", 7}, {"n", -2}, {"f", 5.0}, {"s", "x"}, {"a", {1, 2}}};
  auto doc = JsonDocument::from_value(v);
  ASSERT_TRUE(doc);
  const std::array<std::string_view, 6> names{"u", "i", "n", "f", "s", "a"};
  auto b = bind_members(doc->root(), names, "T").value();
  EXPECT_EQ(read_uint<std::uint32_t>(*b.slot[0]).value(), 5u);
  EXPECT_EQ(read_uint<std::uint32_t>(*b.slot[1]).value(), 7u);  // a signed literal, still an integer
  EXPECT_EQ(read_uint<std::uint32_t>(*b.slot[2]).error().kind, JsonErrorKind::invalid_value);
  EXPECT_EQ(read_uint<std::uint32_t>(*b.slot[3]).error().kind, JsonErrorKind::invalid_type);
  EXPECT_EQ(read_string(*b.slot[4]).value(), "x");
  EXPECT_EQ(b.slot[5]->size(), 2u);

  nlohmann::json deep = nlohmann::json::array();
  nlohmann::json* at = &deep;
  // The outermost array is the first level and the loop adds 127, so the value has 128 levels, one
  // above the limit. Each array gets a single element, so the pointer to it stays valid while the
  // next level is added inside.
  for (int i = 0; i < 127; ++i) {
    at->push_back(nlohmann::json::array());
    at = &at->back();
  }
  auto too_deep = JsonDocument::from_value(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind, JsonErrorKind::too_deep);
}

}  // namespace
}  // namespace kovalin::protocol
