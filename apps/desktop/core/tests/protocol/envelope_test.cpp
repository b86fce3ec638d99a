/*
 * Checks the JSON writer and reader of Envelope against each other and against JSON text put
 * together by hand. The same sample exists twice, as a struct and as key and text pairs, and small
 * helpers glue the pairs into objects with one member replaced, removed, repeated or moved.
 * Because that text is built without the writer, a mistake shared by writer and reader still
 * shows. The accepting table compares whole envelopes with the sample, while the refusing table
 * compares the error kind alone.
 */
#include <gtest/gtest.h>

#include "protocol/envelope.hpp"

namespace kovalin::protocol {
namespace {

// v is not set here, so the comparisons with members(), which writes 1, hold only while the
// default is 1.
Envelope sample() {
  Envelope e;
  e.sid = "5e55";
  e.kind = "poke";
  e.from = "0123456789abcdef0123456789abcdef";
  e.to = "fedcba9876543210fedcba9876543210";
  // The body is JSON text carried inside a JSON string, so its own escapes are escaped once more:
  // the backslash and quote after ab come out as three backslashes and a quote.
  e.body = R"({"id":"ab\"c\\d","n":[1,2]})";
  e.sig = std::string(86, 'A');
  return e;
}

constexpr const char* kFrom = "\"0123456789abcdef0123456789abcdef\"";
constexpr const char* kTo = "\"fedcba9876543210fedcba9876543210\"";

// The members of sample() as JSON texts, by key, in declared order.
std::vector<std::pair<std::string, std::string>> members() {
  return {{"v", "1"},
          {"sid", "\"5e55\""},
          {"kind", "\"poke\""},
          {"from", kFrom},
          {"to", kTo},
          {"body", R"("{\"id\":\"ab\\\"c\\\\d\",\"n\":[1,2]}")"},
          {"sig", "\"" + std::string(86, 'A') + "\""}};
}

// Values go in as raw JSON text and keys are not escaped. A length above 1 means a member already
// follows the brace, so a comma is due.
std::string object_of(const std::vector<std::pair<std::string, std::string>>& ms) {
  std::string out = "{";
  for (const auto& [k, v] : ms) {
    if (out.size() > 1) out += ',';
    out.append("\"").append(k).append("\":").append(v);
  }
  return out + "}";
}

// The value is JSON text, so a string needs its own quotes. A key that members() lacks leaves the
// object unchanged.
std::string with(std::string_view key, std::string value) {
  auto ms = members();
  for (auto& m : ms)
    if (m.first == key) m.second = std::move(value);
  return object_of(ms);
}

std::string without(std::string_view key) {
  auto ms = members();
  std::erase_if(ms, [&](const auto& m) { return m.first == key; });
  return object_of(ms);
}

TEST(Envelope, WritesCompactInDeclaredOrderAndRoundTrips) {
  const std::string text = serialize_envelope(sample());
  EXPECT_EQ(text, object_of(members()));
  auto back = deserialize_envelope(text);
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(serialize_envelope(*back), text);
}

TEST(Envelope, WriterKeepsControlAndNonAsciiTextsReadable) {
  Envelope e = sample();
  // This is no raw literal: it holds a real tab, which the writer must escape, while the accented
  // letter and the emoji stay as they are.
  e.body = "{\"n\":\"tab\there \u00E9\U0001F600\"}";
  e.sid = "bad\xFF";  // never valid on the wire: written as U+FFFD
  const std::string text = serialize_envelope(e);
  EXPECT_NE(text.find(R"(tab\there )" "\u00E9\U0001F600"), std::string::npos) << text;
  auto back = deserialize_envelope(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->body, e.body);
  EXPECT_EQ(back->sid, "bad\uFFFD");
}

TEST(Envelope, ReaderAcceptsEquivalentForms) {
  auto reversed = members();
  std::reverse(reversed.begin(), reversed.end());
  auto extra = members();
  // Lands between sid and kind, so the reader meets an unknown key midway. The nested sid in the
  // next one must not count as a duplicate.
  extra.insert(extra.begin() + 2, {"x", "5"});
  extra.push_back({"zz", R"({"deep":[{"sid":1}]})"});
  std::string array = "[";
  for (const auto& [k, v] : members()) {
    if (array.size() > 1) array += ',';
    array += v;
  }
  array += "]";

  struct Case {
    const char* name;
    std::string text;
    EnvelopeVersion v;
  } cases[] = {
      {"reversed key order", object_of(reversed), 1},
      {"unknown keys skipped", object_of(extra), 1},
      {"array form", array, 1},
      {"surrounding whitespace", " \t\r\n" + object_of(members()) + "\n", 1},
      {"version 2 is the checker's to refuse", with("v", "2"), 2},
      {"version 0", with("v", "0"), 0},
      {"version 255", with("v", "255"), 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = deserialize_envelope(c.text);
    ASSERT_TRUE(e) << e.error().detail;
    Envelope expected = sample();
    expected.v = c.v;
    EXPECT_EQ(*e, expected);
  }
}

TEST(Envelope, ReaderRefusesTheWholeEnvelope) {
  std::string array6 = "[1,\"s\",\"k\",\"f\",\"t\",\"b\"]";
  std::string array8 = "[1,\"s\",\"k\",\"f\",\"t\",\"b\",\"g\",\"x\"]";
  auto duplicated = members();
  // The second sid has another value and comes last, so neither "first wins" nor "last wins" may
  // pass.
  duplicated.push_back({"sid", "\"again\""});

  // For v, a plain integer outside 0 to 255 is invalid_value, while any other spelling, even -0 or
  // 1.0, is invalid_type. The huge number is 2^64 + 1, which would wrap to an acceptable 1.
  struct Case {
    const char* name;
    std::string text;
    JsonErrorKind kind;
  } cases[] = {
      {"not json", "{v:1}", JsonErrorKind::syntax},
      {"second object after it", object_of(members()) + "{}", JsonErrorKind::syntax},
      {"trailing garbage", object_of(members()) + " x", JsonErrorKind::syntax},
      {"a string", "\"envelope\"", JsonErrorKind::invalid_type},
      {"a number", "1", JsonErrorKind::invalid_type},
      {"null", "null", JsonErrorKind::invalid_type},
      {"duplicate sid", object_of(duplicated), JsonErrorKind::duplicate_field},
      {"missing v", without("v"), JsonErrorKind::missing_field},
      {"missing sig", without("sig"), JsonErrorKind::missing_field},
      {"missing body", without("body"), JsonErrorKind::missing_field},
      {"v 256", with("v", "256"), JsonErrorKind::invalid_value},
      {"v -1", with("v", "-1"), JsonErrorKind::invalid_value},
      {"v 1.0", with("v", "1.0"), JsonErrorKind::invalid_type},
      {"v 1e0", with("v", "1e0"), JsonErrorKind::invalid_type},
      {"v -0", with("v", "-0"), JsonErrorKind::invalid_type},
      {"v huge", with("v", "18446744073709551617"), JsonErrorKind::invalid_value},
      {"v as string", with("v", "\"1\""), JsonErrorKind::invalid_type},
      {"v null", with("v", "null"), JsonErrorKind::invalid_type},
      {"body as object", with("body", R"({"id":"x"})"), JsonErrorKind::invalid_type},
      {"to null", with("to", "null"), JsonErrorKind::invalid_type},
      {"kind number", with("kind", "7"), JsonErrorKind::invalid_type},
      {"array of six", array6, JsonErrorKind::invalid_length},
      {"array of eight", array8, JsonErrorKind::invalid_length},
      {"empty array", "[]", JsonErrorKind::invalid_length},
      {"array with a null text", "[1,\"s\",\"k\",null,\"t\",\"b\",\"g\"]", JsonErrorKind::invalid_type},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = deserialize_envelope(c.text);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, c.kind) << e.error().detail;
  }
}

}  // namespace
}  // namespace kovalin::protocol
