/*
 * Checks the text form of a pairing link in both directions. pairing_link_text joins a base
 * address, a code, a device id and a secret, and read_pairing_input takes such a link, or a code
 * typed by hand, apart again. A typed code fills only the code, while a link also fills
 * expected_peer and qr_secret. The tables send each row through the reader, and SCOPED_TRACE names
 * the row that fails.
 */
#include "pairing/link.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kovalin::pairing {
namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kSecret = "Qk9OUE1MGc9PAVUMJPQy6w";  // 22 characters

TEST(PairingLink, BuildsTheSameLinkWhateverTheTrailingSlashes) {
  const std::string expected = "https://pair.kovalin.example/#pair=004711." + kId + "." + kSecret;
  for (const char* base : {"https://pair.kovalin.example", "https://pair.kovalin.example/",
                           "https://pair.kovalin.example//"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(pairing_link_text(base, "004711", kId, kSecret), expected);
  }
  // The builder does not check the secret: an empty one still leaves its dot at the end, though
  // the reader refuses such a link (row "empty secret").
  EXPECT_EQ(pairing_link_text("x", "123456", kId, ""), "x/#pair=123456." + kId + ".");
}

TEST(PairingLink, ReadsBackWhatItWrote) {
  // 16 and 64 are the shortest and longest secrets the reader takes, and 22 is the length of
  // kSecret, so both ends of the range make the round trip.
  for (std::size_t length : {std::size_t{16}, std::size_t{22}, std::size_t{64}}) {
    SCOPED_TRACE(length);
    const std::string secret(length, 'z');
    auto input = read_pairing_input(pairing_link_text("https://a.example/", "000042", kId, secret));
    ASSERT_TRUE(input);
    EXPECT_EQ(*input, (PairingInput{"000042", kId, secret}));
  }
}

TEST(PairingInputReader, TypedCodes) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> code;
  };
  // ASCII spaces and dashes may stand between the digits, so " 12-3 4-56 " gives 123456. Wide
  // white space is dropped around the code, but full-width digits, another kind of dash or a stray
  // byte refuse the whole input.
  const Case cases[] = {
      {"six digits", "123456", "123456"},
      {"space in the middle", "123 456", "123456"},
      {"dash in the middle", "123-456", "123456"},
      {"white space around", " \t123456\n ", "123456"},
      {"no-break space around", "\u00a0123456\u3000", "123456"},
      {"groups of three with both", " 12-3 4-56 ", "123456"},
      {"leading zeros", "000000", "000000"},
      {"five digits", "12345", std::nullopt},
      {"seven digits", "1234567", std::nullopt},
      {"five digits and a letter", "12345a", std::nullopt},
      {"full-width digits", "\uff11\uff12\uff13\uff14\uff15\uff16", std::nullopt},
      {"other dash", "123\u2013456", std::nullopt},
      {"empty", "", std::nullopt},
      {"only spaces", "   ", std::nullopt},
      {"ill-formed byte", "123456\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = read_pairing_input(c.input);
    if (!c.code) {
      EXPECT_FALSE(input);
      continue;
    }
    ASSERT_TRUE(input);
    EXPECT_EQ(input->code, *c.code);
    // These two stay unset for a typed code, which is how a caller can tell it from a link.
    EXPECT_FALSE(input->expected_peer);
    EXPECT_FALSE(input->qr_secret);
  }
}

TEST(PairingInputReader, Links) {
  const std::string upper_id = "0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    const char* name;
    std::string input;
    bool accepted;
  };
  // The marker may follow other text. After it come exactly three parts split by dots: six digits
  // without spaces, 32 hex digits and a secret of 16 to 64.
  const Case cases[] = {
      {"a link", "https://x.example/#pair=123456." + kId + "." + kSecret, true},
      {"no address before it", "#pair=123456." + kId + "." + kSecret, true},
      {"any text before it", "see: #pair=123456." + kId + "." + kSecret, true},
      {"white space around", "  #pair=123456." + kId + "." + kSecret + "\n", true},
      {"upper-case id", "#pair=123456." + upper_id + "." + kSecret, true},
      {"secret of 16", "#pair=123456." + kId + "." + std::string(16, 's'), true},
      {"secret of 64", "#pair=123456." + kId + "." + std::string(64, 's'), true},
      {"secret of 15", "#pair=123456." + kId + "." + std::string(15, 's'), false},
      {"secret of 65", "#pair=123456." + kId + "." + std::string(65, 's'), false},
      {"empty secret", "#pair=123456." + kId + ".", false},
      {"fourth part", "#pair=123456." + kId + "." + kSecret + ".x", false},
      {"two parts", "#pair=123456." + kId, false},
      {"id of 31", "#pair=123456." + kId.substr(1) + "." + kSecret, false},
      {"id of 33", "#pair=123456." + kId + "0." + kSecret, false},
      {"id with g", "#pair=123456." + kId.substr(1) + "g." + kSecret, false},
      {"code of 5", "#pair=12345." + kId + "." + kSecret, false},
      {"code with space", "#pair=123 456." + kId + "." + kSecret, false},
      // A failed link is not retried as a typed code.
      {"bad link holding a code", "123456 #pair=123456." + kId + ".short", false},
      {"marker alone", "#pair=", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = read_pairing_input(c.input);
    ASSERT_EQ(input.has_value(), c.accepted);
    if (!input) continue;
    EXPECT_EQ(input->code, "123456");
    // Device ids are lower case everywhere else; an upper-case link must
    // still match its device.
    EXPECT_EQ(input->expected_peer, kId);
    ASSERT_TRUE(input->qr_secret);
    EXPECT_GE(input->qr_secret->size(), 16u);
  }
}

TEST(PairingInputReader, SecretIsKeptUnchanged) {
  // White space inside the secret stays, unlike the spaces in a typed code.
  auto input = read_pairing_input("#pair=123456." + kId + ".AbC-_x y\tz\u00e9__________");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->qr_secret, "AbC-_x y\tz\u00e9__________");
}

}  // namespace
}  // namespace kovalin::pairing
