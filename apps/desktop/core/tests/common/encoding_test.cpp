/*
 * Pins the encoding, digest and random helpers to published vectors and to the inputs they must
 * refuse. Encoders and decoders are checked against fixed texts, not just against each other, so a
 * mistake shared by both directions would still show. The hex helpers also serve the digest and
 * random tests, so a fault there can fail those too.
 */
#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "common/encoding.hpp"
#include "common/random.hpp"

namespace kovalin {
namespace {

struct B64Case {
  const char* name;
  std::string bytes;
  std::string text;
};

TEST(Base64url, RoundTripsRfc4648Vectors) {
  // Lengths 1, 2 and 4 leave a partial group, written without padding. The bytes FB FF BF split
  // into the 6-bit values 62, 63, 62, 63, the two places where the URL-safe alphabet differs from
  // the standard one.
  const B64Case cases[] = {
      {"empty", "", ""},         {"one", "f", "Zg"},          {"two", "fo", "Zm8"},
      {"three", "foo", "Zm9v"},  {"four", "foob", "Zm9vYg"},  {"six", "foobar", "Zm9vYmFy"},
      {"url-safe", "\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64url_encode(c.bytes), c.text);
    auto back = base64url_decode(c.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes);
  }
}

TEST(Base64url, RefusesNonCanonicalTexts) {
  // 'g' is 100000 and 'h' is 100001; after "Z" only their first two bits complete the byte, so
  // ignoring the rest would let both texts decode to "f".
  const char* bad[] = {
      "Z",      // impossible length
      "Zg==",   // padding
      "Zh",     // spare bits set ("Zg" is the canonical form)
      "Zm9=",   // padding inside
      "Zm+v",   // standard alphabet, not URL-safe
      "Zm/v", "Zm 9", "Zm\n9",
  };
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(base64url_decode(t));
  }
}

TEST(Hex, LowercaseAndStrictDecode) {
  const std::uint8_t bytes[] = {0x00, 0xab, 0xff};
  EXPECT_EQ(hex_lower(bytes), "00abff");
  // Decoding takes either case, while `is_lower_hex` insists on lower case and on the exact number
  // of digits.
  EXPECT_TRUE(hex_decode("00ABff"));
  EXPECT_FALSE(hex_decode("0"));
  EXPECT_FALSE(hex_decode("zz"));
  EXPECT_TRUE(is_lower_hex("00abff", 6));
  EXPECT_FALSE(is_lower_hex("00ABFF", 6));
  EXPECT_FALSE(is_lower_hex("00abff", 8));
}

TEST(Digest, Sha256AndHmacKnownAnswers) {
  EXPECT_EQ(hex_lower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Input fed in pieces must give the same digest as one call.
  Sha256 inc;
  inc.update("a");
  inc.update("bc");
  EXPECT_EQ(inc.finish(), sha256("abc"));
  // RFC 4231 test case 2.
  std::string key = "Jefe", data = "what do ya want for nothing?";
  // The sizes come from the strings, which keeps the terminating NUL out of key and data.
  auto mac = hmac_sha256(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
                         std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  EXPECT_EQ(hex_lower(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Random, HexIdsHaveTheirShapeAndDiffer) {
  auto a = random_hex_id(), b = random_hex_id();
  EXPECT_TRUE(is_lower_hex(a, 32));
  EXPECT_NE(a, b);
  // The argument counts bytes, each giving two digits.
  EXPECT_TRUE(is_lower_hex(random_hex_id(8), 16));
  // The bound is exclusive; a thousand draws make a stray 7 very likely to show.
  for (int i = 0; i < 1000; ++i) EXPECT_LT(random_below(7), 7u);
}

}  // namespace
}  // namespace kovalin
