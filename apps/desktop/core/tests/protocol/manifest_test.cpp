/*
 * Covers the item list of a transfer: chunk arithmetic, the JSON form of one item, the fingerprint
 * over the list and the check of a list against its offer. Items travel from make_manifest_item or
 * a literal through the writer, the strict parser and the reader, and must come back equal. The
 * consistency check is fed fingerprints computed from the very items under test, so the fixed
 * hashes in the fingerprint test are what tie the algorithm to known values. Item literals are
 * positional, in the order p, s, m, t, d, with the last two optional.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "protocol/manifest.hpp"

namespace kovalin::protocol {
namespace {

constexpr ByteCount kU64Max = std::numeric_limits<ByteCount>::max();

TEST(Manifest, ChunkCountAtTheBoundaries) {
  struct Case {
    const char* name;
    ByteCount size;
    ChunkSize chunk;
    ChunkCount want;
  };
  // Counts round up, so 65537 bytes take two chunks, and 4294967294 is the largest count reported
  // as it is. Rounding up by adding chunk - 1 first would wrap for the largest size: 2^64 - 1 +
  // 65535 becomes 65534, which gives 0 chunks. With the largest chunk the true count is 2^32 + 1,
  // which cut to 32 bits would read as 1.
  const Case cases[] = {
      {"empty file", 0, 65536, 0},
      {"exactly one chunk", 65536, 65536, 1},
      {"one byte more", 65537, 65536, 2},
      {"one byte", 1, 8388608, 1},
      {"largest real count", 4294967294ull * 65536, 65536, 4294967294u},
      {"one byte past it saturates", 4294967294ull * 65536 + 1, 65536, kChunkCountSaturated},
      {"largest size saturates", kU64Max, 65536, kChunkCountSaturated},
      {"largest size, largest chunk", kU64Max, 4294967295u, kChunkCountSaturated},
      {"chunk of one byte", 4294967294ull, 1, 4294967294u},
      {"chunk of one byte, one more", 4294967295ull, 1, kChunkCountSaturated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chunk_count(c.size, c.chunk), c.want);
  }
}

TEST(Manifest, ManifestChunkCountSumsInSixtyFourBits) {
  for (ChunkSize chunk : {1u, 65536u, 4294967295u}) EXPECT_EQ(manifest_chunk_count({}, chunk), 0u);
  // The four items add 0 + 1 + 2 + 0 chunks.
  std::vector<ManifestItem> items{
      {"a", 0, 0, {}, {}},
      {"b", 65536, 0, {}, {}},
      {"c", 65537, 0, {}, {}},
      {"d", 0, 0, {}, 1},
  };
  EXPECT_EQ(manifest_chunk_count(items, 65536), 3u);
  // Two saturated items add up past 32 bits without wrapping.
  std::vector<ManifestItem> huge{{"x", kU64Max, 0, {}, {}}, {"y", kU64Max, 0, {}, {}}};
  EXPECT_EQ(manifest_chunk_count(huge, 65536), 2ull * kChunkCountSaturated);
}

TEST(Manifest, ChunkGeometryAndHeldBytes) {
  // 10 bytes in chunks of 4: [0,4) [4,8) [8,10).
  const ChunkLength want[] = {4, 4, 2, 0};
  for (ChunkIndex i = 0; i < 4; ++i) EXPECT_EQ(chunk_length(10, 4, i), want[i]) << i;
  // This chunk starts at (2^32 - 1)^2, which needs 64-bit arithmetic, and 2^33 - 2 bytes still
  // follow, so it is a full one.
  EXPECT_EQ(chunk_length(kU64Max, 4294967295u, 4294967295u), 4294967295u);

  ManifestItem file{"f", 10, 0, {}, {}};
  const std::vector<ChunkIndex> held{0, 2};
  // Chunks 0 and 2 hold 4 + 2 bytes. Counting two full chunks would give 8, so the short last
  // chunk must be measured.
  EXPECT_EQ(held_bytes(file, 4, false, held), 6u);
  // With the flag set the whole size counts, whatever the list says.
  EXPECT_EQ(held_bytes(file, 4, true, held), 10u);
  EXPECT_EQ(held_bytes(file, 4, false, {}), 0u);
}

TEST(Manifest, ItemsAreWrittenCompactWithOptionalMembersLeftOut) {
  struct Case {
    const char* name;
    ManifestItem item;
    const char* text;
  };
  // make_manifest_item looks up the extension in the last path segment, ignoring case, and gives a
  // folder no type even when its name ends in .png. It also raises a negative time to 0, while the
  // writer puts down -9 as given. The largest size must appear digit for digit, which a detour
  // through a double would spoil.
  const Case cases[] = {
      {"unknown extension", make_manifest_item("a/README", 5, 1700000000000, false),
       R"({"p":"a/README","s":5,"m":1700000000000})"},
      {"known extension, any case", make_manifest_item("x/Photo.JPG", 9, 3, false),
       R"({"p":"x/Photo.JPG","s":9,"m":3,"t":"image/jpeg"})"},
      {"extension of the last segment only", make_manifest_item("v1.pdf/notes", 1, 0, false),
       R"({"p":"v1.pdf/notes","s":1,"m":0})"},
      {"empty folder", make_manifest_item("photos/empty.png", 0, 7, true),
       R"({"p":"photos/empty.png","s":0,"m":7,"d":1})"},
      {"time before 1970", make_manifest_item("old", 1, -5, false), R"({"p":"old","s":1,"m":0})"},
      {"negative time written as given", ManifestItem{"n", 0, -9, {}, {}}, R"({"p":"n","s":0,"m":-9})"},
      {"escapes", ManifestItem{"q\"\\\n", kU64Max, 0, "t/x", 0},
       R"({"p":"q\"\\\n","s":18446744073709551615,"m":0,"t":"t/x","d":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = serialize_manifest_item(c.item);
    EXPECT_EQ(text, c.text);
    auto doc = parse_strict(text);
    ASSERT_TRUE(doc);
    auto back = read_manifest_item(doc->root());
    ASSERT_TRUE(back) << back.error().detail;
    // Equality also covers the optionals: one left out must come back absent, and a d of 0 must
    // stay distinct from none.
    EXPECT_EQ(*back, c.item);
  }
}

TEST(Manifest, IllFormedUtf8PathIsRepairedWhereTheNameEnters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // 0xE9 opens a three-byte UTF-8 sequence, but a dot follows. The bad byte alone becomes U+FFFD
  // and the dot survives, so the extension is still recognised.
  auto item = make_manifest_item("dir/caf\xE9.txt", 3, 0, false);
  EXPECT_EQ(item.p, "dir/caf" + fffd + ".txt");
  EXPECT_EQ(item.t, "text/plain");
  // A raw item handed to the writer and the fingerprint gets the same repair,
  // so what the receiver reads hashes as the sender hashed it.
  ManifestItem raw{"caf\xE9", 3, 0, {}, {}};
  auto text = serialize_manifest_item(raw);
  auto doc = parse_strict(text);
  ASSERT_TRUE(doc) << doc.error().detail;
  auto back = read_manifest_item(doc->root());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->p, "caf" + fffd);
  EXPECT_EQ(transfer_fingerprint(std::vector{raw}), transfer_fingerprint(std::vector{*back}));
}

TEST(Manifest, ReadingItems) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<JsonErrorKind> error;
    ManifestItem want;
  };
  // Array form takes three to five values, with null holding the place of t when d follows. A
  // number written as an integer but out of range is invalid_value, such as 2^64 for s or 2^63 for
  // m, while a fraction or exponent is invalid_type. A key seen twice is refused even if its first
  // value was null.
  const Case cases[] = {
      {"any order, unknown skipped", R"({"x":{"y":[1]},"m":2,"s":1,"p":"a"})", {}, {"a", 1, 2, {}, {}}},
      {"null optionals are absent", R"({"p":"a","s":1,"m":2,"t":null,"d":null})", {}, {"a", 1, 2, {}, {}}},
      {"d zero is a folder mark", R"({"p":"a","s":0,"m":0,"d":0})", {}, {"a", 0, 0, {}, 0}},
      {"d 255", R"({"p":"a","s":0,"m":0,"d":255})", {}, {"a", 0, 0, {}, 255}},
      {"array of three", R"(["a",1,2])", {}, {"a", 1, 2, {}, {}}},
      {"array of five", R"(["a",0,-2,"x/y",1])", {}, {"a", 0, -2, "x/y", 1}},
      {"array with null type", R"(["a",0,0,null,1])", {}, {"a", 0, 0, {}, 1}},
      {"i64 limits", R"({"p":"a","s":0,"m":-9223372036854775808})", {},
       {"a", 0, std::numeric_limits<std::int64_t>::min(), {}, {}}},
      {"array of two", R"(["a",1])", JsonErrorKind::invalid_length, {}},
      {"array of six", R"(["a",1,2,"t",1,0])", JsonErrorKind::invalid_length, {}},
      {"missing p", R"({"s":1,"m":2})", JsonErrorKind::missing_field, {}},
      {"missing m", R"({"p":"a","s":1})", JsonErrorKind::missing_field, {}},
      {"duplicate s", R"({"p":"a","s":1,"s":1,"m":2})", JsonErrorKind::duplicate_field, {}},
      {"duplicate t, one null", R"({"p":"a","s":1,"m":2,"t":null,"t":"x"})", JsonErrorKind::duplicate_field, {}},
      {"negative size", R"({"p":"a","s":-1,"m":2})", JsonErrorKind::invalid_value, {}},
      {"size beyond u64", R"({"p":"a","s":18446744073709551616,"m":2})", JsonErrorKind::invalid_value, {}},
      {"fractional size", R"({"p":"a","s":1.0,"m":2})", JsonErrorKind::invalid_type, {}},
      {"exponent time", R"({"p":"a","s":1,"m":1e3})", JsonErrorKind::invalid_type, {}},
      {"time beyond i64", R"({"p":"a","s":1,"m":9223372036854775808})", JsonErrorKind::invalid_value, {}},
      {"d beyond u8", R"({"p":"a","s":0,"m":0,"d":256})", JsonErrorKind::invalid_value, {}},
      {"d as flag", R"({"p":"a","s":0,"m":0,"d":true})", JsonErrorKind::invalid_type, {}},
      {"p as number", R"({"p":1,"s":0,"m":0})", JsonErrorKind::invalid_type, {}},
      {"p null", R"({"p":null,"s":0,"m":0})", JsonErrorKind::invalid_type, {}},
      {"t as number", R"({"p":"a","s":0,"m":0,"t":5})", JsonErrorKind::invalid_type, {}},
      {"a string", R"("a")", JsonErrorKind::invalid_type, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_strict(c.text);
    // Every row must pass the parser, duplicates included, so the refusals below come from the
    // reader.
    ASSERT_TRUE(doc) << doc.error().detail;
    auto r = read_manifest_item(doc->root());
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error) << r.error().detail;
      continue;
    }
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_EQ(*r, c.want);
  }
}

TEST(Manifest, Fingerprint) {
  // This is the SHA-256 of no bytes at all, so an empty list adds no count or prefix to the hash.
  EXPECT_EQ(transfer_fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(transfer_fingerprint(std::vector<ManifestItem>{{"a", 1, 2, {}, {}}}),
            "8df6d841911e5b058d4a9a8b7c90fb8b0c465c5697515ea66f6db814d403b912");
  const std::vector<ManifestItem> two{{"dir/x.txt", 5, -7, "text/plain", {}}, {"empty", 0, 0, {}, 1}};
  const std::string base = transfer_fingerprint(two);
  EXPECT_EQ(base, "3e0008b4cdc77b82a6a51491af0e461a35c5bd6bf62b36c8e5ec9b964fe981fb");

  // Edits a copy, so each change is measured alone against base.
  auto changed = [&](std::function<void(std::vector<ManifestItem>&)> edit) {
    auto items = two;
    edit(items);
    return transfer_fingerprint(items) != base;
  };
  // t stays out of the hash, so two sides that differ in it alone still agree.
  EXPECT_FALSE(changed([](auto& v) { v[0].t.reset(); }));
  EXPECT_FALSE(changed([](auto& v) { v[0].t = "application/octet-stream"; }));
  EXPECT_TRUE(changed([](auto& v) { v[0].d = 1; }));
  // The value of d counts, not just its presence; below, order and the sign of m count too.
  EXPECT_TRUE(changed([](auto& v) { v[1].d = 2; }));
  EXPECT_TRUE(changed([](auto& v) { std::swap(v[0], v[1]); }));
  EXPECT_TRUE(changed([](auto& v) { v[0].m = 7; }));
}

TEST(Manifest, ConsistencyWithTheOffer) {
  using Items = std::vector<ManifestItem>;
  struct Case {
    const char* name;
    Items items;
    // Number of items, sum of sizes and chunk size, in that order. Folders count as items, so base
    // has 3.
    ManifestTotals offer;
    bool ok;
    bool wrong_hash = false;
  };
  const Items base{{"dir/a.txt", 100, 0, "text/plain", {}}, {"dir/b", 0, 0, {}, {}}, {"empty", 0, 0, {}, 1}};
  const ByteCount i64max = static_cast<ByteCount>(std::numeric_limits<std::int64_t>::max());
  // Totals end at 2^63 - 1. The rows around that limit use the largest chunk size, which keeps one
  // such item at about 2^31 chunks, so the total decides and not the chunk count. With 65536-byte
  // chunks the count itself is the limit: 4294967294 whole chunks pass and one more byte fails. An
  // item with d set must have size 0, even when d is 0.
  const Case cases[] = {
      {"consistent", base, {3, 100, 65536}, true},
      {"empty manifest", {}, {0, 0, 65536}, true},
      {"fewer items than files", base, {4, 100, 65536}, false},
      {"more items than files", base, {2, 100, 65536}, false},
      {"hash differs", base, {3, 100, 65536}, false, true},
      {"sizes sum short", base, {3, 101, 65536}, false},
      // 2^63 + 2^63 wraps to the announced 0.
      {"sum overflows 64 bits", {{"x", i64max + 1, 0, {}, {}}, {"y", i64max + 1, 0, {}, {}}}, {2, 0, 4294967295u},
       false},
      {"largest signed total", {{"x", i64max, 0, {}, {}}}, {1, i64max, 4294967295u}, true},
      {"total beyond signed 64 bits", {{"x", i64max + 1, 0, {}, {}}}, {1, i64max + 1, 4294967295u}, false},
      {"same path twice", {{"a", 1, 0, {}, {}}, {"a", 1, 5, {}, {}}}, {2, 2, 65536}, false},
      {"paths differ only in case", {{"a", 1, 0, {}, {}}, {"A", 1, 0, {}, {}}}, {2, 2, 65536}, true},
      {"traversal", {{"a/../b", 1, 0, {}, {}}}, {1, 1, 65536}, false},
      {"absolute", {{"/etc/x", 1, 0, {}, {}}}, {1, 1, 65536}, false},
      {"empty path", {{"", 0, 0, {}, {}}}, {1, 0, 65536}, false},
      {"backslash", {{"a\\b", 0, 0, {}, {}}}, {1, 0, 65536}, false},
      {"folder of size 1", {{"d", 1, 0, {}, 1}}, {1, 1, 65536}, false},
      {"folder marked 0 of size 1", {{"d", 1, 0, {}, 0}}, {1, 1, 65536}, false},
      {"4294967294 whole chunks", {{"big", 4294967294ull * 65536, 0, {}, {}}}, {1, 4294967294ull * 65536, 65536}, true},
      {"one byte more", {{"big", 4294967294ull * 65536 + 1, 0, {}, {}}}, {1, 4294967294ull * 65536 + 1, 65536},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string hash = transfer_fingerprint(c.items);
    // Swaps the first digit for a different one, so the hash keeps its length and form and only
    // its value is wrong.
    if (c.wrong_hash) hash[0] = hash[0] == '0' ? '1' : '0';
    auto r = check_manifest(c.items, c.offer, hash);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      // Every refusal reads the same, so the table cannot tell which rule caught a row; each bad
      // row should therefore break just the rule it is named for.
      EXPECT_EQ(r.error().text(), "invalid");
    }
  }
  // The hash is compared as exact text: upper-case hex does not match.
  std::string upper = transfer_fingerprint(base);
  // The cast matters because toupper is undefined for negative char values. The same base passes
  // in the first row, so letter case is all that can fail here.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(check_manifest(base, {3, 100, 65536}, upper));
}

}  // namespace
}  // namespace kovalin::protocol
