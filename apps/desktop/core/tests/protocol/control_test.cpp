/*
 * Pins down the JSON form of control messages in both directions: the exact text written, the
 * variations the reader tolerates, and the kind of error each bad text gives. Most tests are
 * tables whose rows pass through one loop, so a new case is normally just a new row. The tables
 * complement each other at the limits, where the last accepted value stands in one and the first
 * refused value in another. The reader checks form, type and integer width only; values that make
 * no sense for a transfer still parse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/control.hpp"

namespace kovalin::protocol {
namespace {

using namespace control;

// Gives arrays inside arrays, innermost empty: nested(2) is "[[]]". The brackets always balance,
// so a refusal can only come from the depth.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Compares exact text, so reordering members breaks this test even though the reader accepts them
// in another order.
TEST(Control, EveryVariantIsWrittenInDeclaredOrderAndReadsBack) {
  struct Case {
    Control message;
    std::string text;
  };
  // Absent optional members are left out rather than written as null: the first manifest item has
  // no "d", the second no "t". A present zero is still written, as "done":0 shows, so absent and 0
  // stay distinct. The largest 64-bit size is included because a detour through a double would
  // round 18446744073709551615.
  const Case cases[] = {
      {Offer{4294967295u, "0123456789abcdef0123456789ABCDEF", "Photos \"2024\"", "folder", 18446744073709551615ull,
             200000, 65536, true},
       R"({"k":"offer","s":4294967295,"id":"0123456789abcdef0123456789ABCDEF","name":"Photos \"2024\"",)"
       R"("kind":"folder","size":18446744073709551615,"files":200000,"chunk":65536,"resume":true})"},
      {Manifest{1, {{"a/b.txt", 3, -1, "text/plain", {}}, {"e", 0, 5, {}, 1}}},
       R"({"k":"manifest","s":1,"items":[{"p":"a/b.txt","s":3,"m":-1,"t":"text/plain"},{"p":"e","s":0,"m":5,"d":1}]})"},
      {Manifest{2, {}}, R"({"k":"manifest","s":2,"items":[]})"},
      {ManifestEnd{1, std::string(64, 'a')}, R"({"k":"manifest-end","s":1,"hash":")" + std::string(64, 'a') + R"("})"},
      {Waiting{0}, R"({"k":"waiting","s":0})"},
      {Have{1, 2, {{0, 3}, {5, 5}}, {}}, R"({"k":"have","s":1,"f":2,"r":[[0,3],[5,5]]})"},
      {Have{1, 2, {}, 1}, R"({"k":"have","s":1,"f":2,"r":[],"done":1})"},
      {Have{1, 2, {}, 0}, R"({"k":"have","s":1,"f":2,"r":[],"done":0})"},
      {Accept{7}, R"({"k":"accept","s":7})"},
      {Reject{7, "no-space"}, R"({"k":"reject","s":7,"reason":"no-space"})"},
      {Ack{7, 1, 4294967295u, false}, R"({"k":"ack","s":7,"f":1,"c":4294967295,"ok":false})"},
      {Ack{7, 1, 2, true}, R"({"k":"ack","s":7,"f":1,"c":2,"ok":true})"},
      {FileEnd{7, 0, std::string(43, 'Q')}, R"({"k":"file-end","s":7,"f":0,"root":")" + std::string(43, 'Q') + R"("})"},
      {Missing{7, 3, {9, 1, 4294967295u}}, R"({"k":"missing","s":7,"f":3,"c":[9,1,4294967295]})"},
      {FileOk{7, 3}, R"({"k":"file-ok","s":7,"f":3})"},
      {End{7}, R"({"k":"end","s":7})"},
      {Complete{7}, R"({"k":"complete","s":7})"},
      {Pause{7}, R"({"k":"pause","s":7})"},
      {Resume{7}, R"({"k":"resume","s":7})"},
      {Cancel{7}, R"({"k":"cancel","s":7})"},
      {control::Error{7, "source-changed"}, R"({"k":"error","s":7,"code":"source-changed"})"},
  };
  // One bit per variant index, set as rows are visited, so several rows for one variant count
  // once.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    seen |= std::size_t{1} << c.message.index();
    EXPECT_EQ(serialize_control(c.message), c.text);
    auto back = deserialize_control(c.text);
    // A failed ASSERT leaves the whole test, so later rows and the coverage check below do not
    // run; the EXPECT lines let the loop go on.
    ASSERT_TRUE(back) << back.error().detail;
    EXPECT_EQ(*back, c.message);
    EXPECT_EQ(control_transfer_number(*back), control_transfer_number(c.message));
  }
  // With n variants the full mask has the n lowest bits set: for 3 it is 0b111, and a table
  // lacking index 1 would give 0b101. A newly added variant therefore fails here until it gets a
  // row. The shift needs kControlVariants to stay below the bit width of size_t.
  EXPECT_EQ(seen, (std::size_t{1} << kControlVariants) - 1) << "a variant has no row";
}

// The position in kControlTags must equal the number the lookup returns, so the order of that list
// matters as well as its spelling.
TEST(Control, VariantNamesAreExact) {
  for (std::size_t i = 0; i < kControlTags.size(); ++i) {
    SCOPED_TRACE(kControlTags[i]);
    auto r = control_variant_name(kControlTags[i]);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, i);
  }
  // No case folding, trimming or swapping of separators is tolerated.
  for (std::string_view bad : {"Offer", "OFFER", "offer ", "", "manifest_end", "fileEnd", "ok"}) {
    SCOPED_TRACE(bad);
    auto r = control_variant_name(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, JsonErrorKind::unknown_variant);
  }
}

TEST(Control, AcceptedForms) {
  struct Case {
    const char* name;
    std::string text;
    Control want;
  };
  // Keep the "k last" row first, because the check after the loop uses cases[0]. In the depth row
  // the outer object counts as one level, so nested(126) makes 127, the deepest text accepted. In
  // the array form the tag comes first and the members follow by position; only a trailing
  // optional one, such as "done", may be left off.
  const Case cases[] = {
      {"k last", R"({"s":3,"f":1,"k":"file-ok"})", FileOk{3, 1}},
      {"unknown member skipped, nested", R"({"k":"end","x":{"a":[1,{"b":null}],"k":5},"s":3})", End{3}},
      {"members of other variants skipped", R"({"k":"accept","s":3,"f":"x","items":7})", Accept{3}},
      {"have without done", R"({"k":"have","s":1,"f":0,"r":[[1,2]]})", Have{1, 0, {{1, 2}}, {}}},
      {"have with done null", R"({"k":"have","s":1,"f":0,"r":[],"done":null})", Have{1, 0, {}, {}}},
      {"have with done 255", R"({"k":"have","s":1,"f":0,"r":[],"done":255})", Have{1, 0, {}, 255}},
      {"trailing whitespace", "{\"k\":\"end\",\"s\":1} \t\r\n", End{1}},
      {"leading whitespace", " \n{\"k\":\"end\",\"s\":1}", End{1}},
      {"array form", R"(["ack",1,2,3,true])", Ack{1, 2, 3, true}},
      {"array form, have without done", R"(["have",1,0,[]])", Have{1, 0, {}, {}}},
      {"array form, have with done", R"(["have",1,0,[[0,0]],1])", Have{1, 0, {{0, 0}}, 1}},
      {"array form, only s", R"(["cancel",9])", Cancel{9}},
      {"array form manifest item", R"({"k":"manifest","s":1,"items":[["a",1,2]]})",
       Manifest{1, {{"a", 1, 2, {}, {}}}}},
      {"escaped texts", R"({"k":"error","s":1,"code":"a\u00e9\n"})", control::Error{1, "a\xC3\xA9\n"}},
      {"127 levels", R"({"k":"end","s":1,"x":)" + nested(126) + "}", End{1}},
      {"out-of-domain values are not reader errors",
       R"({"k":"offer","s":0,"id":"zz","name":"","kind":"blob","size":0,"files":0,"chunk":0,"resume":false})",
       Offer{0, "zz", "", "blob", 0, 0, 0, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize_control(c.text);
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(*r, c.want);
  }
  // Read with k last, written with k first.
  EXPECT_EQ(serialize_control(deserialize_control(cases[0].text).value()), R"({"k":"file-ok","s":3,"f":1})");
}

TEST(Control, Refusals) {
  struct Case {
    const char* name;
    // A std::string, not a C string, so that the row with an embedded NUL keeps the second object
    // behind it; a reader stopping at the NUL would wrongly accept that text.
    std::string text;
    JsonErrorKind kind;
  };
  // An offer left open after its last comma, without "s" and "size", so each row using it supplies
  // those and the closing brace.
  const std::string offer_head = R"({"k":"offer","id":"i","name":"n","kind":"file","files":1,"chunk":65536,"resume":false,)";
  // Integers split into two kinds: a whole number outside the range, such as 4294967296 or -1 for
  // "s", is invalid_value, while 1.0, 1e0 and -0 are invalid_type even though their value would
  // fit. Likewise a range pair with the wrong number of bounds is invalid_length, but a bare
  // number in place of a pair is invalid_type. A repeated member is refused even when the second
  // value is null.
  const Case cases[] = {
      {"empty text", "", JsonErrorKind::syntax},
      {"second object", R"({"k":"end","s":1}{"k":"end","s":1})", JsonErrorKind::syntax},
      {"trailing comma", R"({"k":"end","s":1},)", JsonErrorKind::syntax},
      {"second object after a NUL byte", std::string(R"({"k":"end","s":1})") + '\0' + R"({"k":"end","s":2})",
       JsonErrorKind::syntax},
      {"not json", "end", JsonErrorKind::syntax},
      {"128 levels in a skipped member", R"({"k":"end","s":1,"x":)" + nested(127) + "}", JsonErrorKind::too_deep},
      {"a string", R"("end")", JsonErrorKind::invalid_type},
      {"a number", "5", JsonErrorKind::invalid_type},
      {"null", "null", JsonErrorKind::invalid_type},
      {"empty object", "{}", JsonErrorKind::missing_field},
      {"empty array", "[]", JsonErrorKind::missing_field},
      {"k twice", R"({"k":"end","s":1,"k":"end"})", JsonErrorKind::duplicate_field},
      {"k a number", R"({"k":1,"s":1})", JsonErrorKind::invalid_type},
      {"k null", R"({"k":null,"s":1})", JsonErrorKind::invalid_type},
      {"capitalised tag", R"({"k":"Offer","s":1})", JsonErrorKind::unknown_variant},
      {"empty tag", R"({"k":"","s":1})", JsonErrorKind::unknown_variant},
      {"array tag unknown", R"(["nope",1])", JsonErrorKind::unknown_variant},
      {"s missing", R"({"k":"end"})", JsonErrorKind::missing_field},
      {"s twice", R"({"k":"end","s":1,"s":1})", JsonErrorKind::duplicate_field},
      {"s beyond u32", R"({"k":"end","s":4294967296})", JsonErrorKind::invalid_value},
      {"s negative", R"({"k":"end","s":-1})", JsonErrorKind::invalid_value},
      {"s with a fraction", R"({"k":"end","s":1.0})", JsonErrorKind::invalid_type},
      {"s with an exponent", R"({"k":"end","s":1e0})", JsonErrorKind::invalid_type},
      {"s minus zero", R"({"k":"end","s":-0})", JsonErrorKind::invalid_type},
      {"s a string", R"({"k":"end","s":"1"})", JsonErrorKind::invalid_type},
      {"s null", R"({"k":"end","s":null})", JsonErrorKind::invalid_type},
      {"size beyond u64", offer_head + R"("s":1,"size":18446744073709551616})", JsonErrorKind::invalid_value},
      {"size missing", offer_head + R"("s":1})", JsonErrorKind::missing_field},
      {"resume as 1", R"({"k":"offer","s":1,"id":"i","name":"n","kind":"file","size":1,"files":1,"chunk":1,"resume":1})",
       JsonErrorKind::invalid_type},
      {"ok missing", R"({"k":"ack","s":1,"f":0,"c":0})", JsonErrorKind::missing_field},
      {"ok as string", R"({"k":"ack","s":1,"f":0,"c":0,"ok":"true"})", JsonErrorKind::invalid_type},
      {"done 256", R"({"k":"have","s":1,"f":0,"r":[],"done":256})", JsonErrorKind::invalid_value},
      {"done as text", R"({"k":"have","s":1,"f":0,"r":[],"done":"1"})", JsonErrorKind::invalid_type},
      {"done twice", R"({"k":"have","s":1,"f":0,"r":[],"done":1,"done":null})", JsonErrorKind::duplicate_field},
      {"r missing", R"({"k":"have","s":1,"f":0})", JsonErrorKind::missing_field},
      {"r pair of one", R"({"k":"have","s":1,"f":0,"r":[[1]]})", JsonErrorKind::invalid_length},
      {"r pair of three", R"({"k":"have","s":1,"f":0,"r":[[1,2,3]]})", JsonErrorKind::invalid_length},
      {"r flat", R"({"k":"have","s":1,"f":0,"r":[1,2]})", JsonErrorKind::invalid_type},
      {"r bound beyond u32", R"({"k":"have","s":1,"f":0,"r":[[0,4294967296]]})", JsonErrorKind::invalid_value},
      {"r an object", R"({"k":"have","s":1,"f":0,"r":{}})", JsonErrorKind::invalid_type},
      {"missing c a number", R"({"k":"missing","s":1,"f":0,"c":5})", JsonErrorKind::invalid_type},
      {"missing c element float", R"({"k":"missing","s":1,"f":0,"c":[1,2.5]})", JsonErrorKind::invalid_type},
      {"items not a list", R"({"k":"manifest","s":1,"items":{}})", JsonErrorKind::invalid_type},
      {"bad item", R"({"k":"manifest","s":1,"items":[{"p":"a","s":1}]})", JsonErrorKind::missing_field},
      {"hash a number", R"({"k":"manifest-end","s":1,"hash":5})", JsonErrorKind::invalid_type},
      {"text null", R"({"k":"reject","s":1,"reason":null})", JsonErrorKind::invalid_type},
      {"array too short", R"(["offer",1,"id","n","file",1,1])", JsonErrorKind::invalid_length},
      {"array too long", R"(["end",1,2])", JsonErrorKind::invalid_length},
      {"array have too long", R"(["have",1,0,[],1,1])", JsonErrorKind::invalid_length},
      {"array without members", R"(["end"])", JsonErrorKind::invalid_length},
      {"ill-formed utf-8", "{\"k\":\"error\",\"s\":1,\"code\":\"\xFF\"}", JsonErrorKind::syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = deserialize_control(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().detail;
    // Each refusal must also carry some text; its wording is checked only for the two cases in the
    // next test.
    EXPECT_FALSE(r.error().detail.empty());
  }
}

TEST(Control, ErrorTextsNameTheExpectedForm) {
  auto top = deserialize_control("5");
  ASSERT_FALSE(top);
  EXPECT_NE(top.error().detail.find("internally tagged enum Control"), std::string::npos) << top.error().detail;
  auto short_array = deserialize_control(R"(["offer",1])");
  ASSERT_FALSE(short_array);
  // The 8 counts the members after the tag, so a full offer array has 9 entries; this one supplies
  // just "s".
  EXPECT_NE(short_array.error().detail.find("struct variant Control::Offer with 8 elements"), std::string::npos)
      << short_array.error().detail;
}

TEST(Control, IllFormedUtf8IsWrittenAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // A lone 0xE9 starts a multi-byte UTF-8 sequence that never continues, so the name is
  // ill-formed. The reader refuses such bytes, so the writer must replace them or its own output
  // could not be read back.
  Control m = Offer{1, std::string(32, '0'), "caf\xE9", "file", 1, 1, 65536, false};
  auto text = serialize_control(m);
  auto back = deserialize_control(text);
  ASSERT_TRUE(back) << back.error().detail;
  // One bad byte becomes one U+FFFD, so this message does not survive the round trip unchanged.
  EXPECT_EQ(std::get<Offer>(*back).name, "caf" + fffd);
}

}  // namespace
}  // namespace kovalin::protocol
