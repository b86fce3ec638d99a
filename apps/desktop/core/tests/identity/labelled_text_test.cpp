/*
 * Pins the exact texts that the pairing, sign-in and signalling code hashes, authenticates or
 * signs. Most expected values are spelled out by hand next to the helper that should build them,
 * so a changed label, part order or separator fails here. That matters because two devices build
 * these texts separately, and a single differing byte makes a signature or tag fail. The later
 * tests check the refusals: line feeds inside parts, swapped ids and altered tags.
 */
#include "identity/labelled_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "identity/identity.hpp"

namespace kovalin::identity {
namespace {

TEST(LabelledText, JoinsWithLineFeedsAndNoFinalOne) {
  const std::string text = labelled_text(kCommitLabel, {"a", "b"});
  EXPECT_EQ(text, "kovalin-commit-v1\na\nb");
  // 17 characters of label, two separators and two one-letter parts make 21; a final line feed
  // would make 22.
  EXPECT_EQ(text.size(), 21u);
  // An empty part keeps its separator, so the parts after it stay in their places.
  EXPECT_EQ(labelled_text(kAuthLabel, {"", "id"}), "kovalin-auth-v1\n\nid");
  EXPECT_EQ(auth_challenge_text("", "id"), "kovalin-auth-v1\n\nid");
}

TEST(LabelledText, DigestsMatchTheirTexts) {
  EXPECT_EQ(pairing_commitment("n", "k"), base64url_encode(sha256("kovalin-commit-v1\nn\nk")));
  // A SHA-256 digest has 256 bits, which takes 43 base64url characters without padding.
  EXPECT_EQ(pairing_commitment("n", "k").size(), 43u);
  EXPECT_EQ(pairing_auth_text("me", "you", "123456"), "kovalin-pair-v1\nme\nyou\n123456");
  EXPECT_EQ(pairing_sas("C", "J", "cn", "jn"),
            short_auth_string(sha256("kovalin-sas-v1\nC\nJ\ncn\njn")));
  // The secret is the HMAC key and does not appear in the text, which starts with its own label.
  EXPECT_EQ(pairing_qr_tag("secret", "C", "J", "jn"),
            base64url_encode(hmac_sha256(Bytes{'s', 'e', 'c', 'r', 'e', 't'},
                                         Bytes{'k', 'o', 'v', 'a', 'l', 'i', 'n', '-', 'q', 'r', '-', 'v', '1', '\n',
                                               'C', '\n', 'J', '\n', 'j', 'n'})));
}

TEST(LabelledText, ShortAuthStringKeepsLeadingZeros) {
  struct Case {
    std::array<std::uint8_t, 4> head;
    const char* sas;
  };
  // The first four bytes are read as a big-endian number, reduced modulo 1,000,000 and padded to
  // six digits. 0xffffffff is 4294967295, which leaves 967295; 0x0000002a is 42, which becomes
  // 000042.
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x2a}, "000042"},
      {{0xff, 0xff, 0xff, 0xff}, "967295"},
      {{0x00, 0x00, 0x00, 0x00}, "000000"},
      {{0x00, 0x0f, 0x42, 0x40}, "000000"},  // exactly 1,000,000
      {{0x00, 0x0f, 0x42, 0x3f}, "999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sas);
    Sha256Digest digest{};
    std::copy(c.head.begin(), c.head.end(), digest.begin());
    digest[4] = 0xee;  // only the first four bytes count
    EXPECT_EQ(short_auth_string(digest), c.sas);
  }
}

TEST(EnvelopeSigningText, HashesTheBodyAndRefusesLineFeeds) {
  const std::string body = R"({"a":1})";
  auto text = envelope_signing_text("from", "to", "sid", "offer", body);
  ASSERT_TRUE(text);
  // The body enters as the base64url form of its hash, so the last line has a fixed length
  // whatever the body holds.
  EXPECT_EQ(*text, "kovalin-signal-v1\nfrom\nto\nsid\noffer\n" + base64url_encode(sha256(body)));

  // Without the refusal these two would sign the same text.
  struct Case {
    const char* name;
    const char* sid;
    const char* kind;
  };
  // The first two rows would both give the lines a, b and c between the ids and the body hash,
  // although their sid and kind differ. Refusing a line feed in these parts keeps each signed text
  // tied to one set of values.
  const Case shifted[] = {
      {"line feed in sid", "a\nb", "c"},
      {"line feed in kind", "a", "b\nc"},
      {"lone line feed as kind", "a", "\n"},
  };
  for (const auto& c : shifted) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(envelope_signing_text("from", "to", c.sid, c.kind, body));
  }
  // The body is hashed, so a line feed in it is harmless.
  EXPECT_TRUE(envelope_signing_text("from", "to", "sid", "offer", "{\n}"));
}

TEST(PairingAuthText, SignerAndCheckerBuildTheSameText) {
  DeviceIdentity a = DeviceIdentity::from_key(SigningKey::generate());
  DeviceIdentity b = DeviceIdentity::from_key(SigningKey::generate());
  const std::string sas = "004211";
  // The signer puts its own id first and the peer's second.
  const std::string signed_by_a = sign_with_identity(a, pairing_auth_text(a.id, b.id, sas));
  // B checks with the peer's id first and its own second.
  EXPECT_TRUE(verify_p256_signature(a.public_key, pairing_auth_text(a.id, b.id, sas), signed_by_a));
  // With the ids swapped it is the text that B would sign, so A's signature cannot stand in for
  // B's.
  EXPECT_FALSE(verify_p256_signature(a.public_key, pairing_auth_text(b.id, a.id, sas), signed_by_a));
  EXPECT_FALSE(verify_p256_signature(a.public_key, pairing_auth_text(a.id, b.id, "004212"), signed_by_a));
}

TEST(PairingQrTag, VerifiesOnlyTheExactTag) {
  const std::string tag = pairing_qr_tag("qr-secret-0123456789", "C", "J", "nonce");
  ASSERT_EQ(tag.size(), 43u);
  std::string changed = tag;
  // Picks a letter that surely differs from the one present. The place is well before the last
  // character, whose two low bits carry no data in a 43-character text.
  changed[5] = changed[5] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string secret;
    std::string tag;
    bool valid;
  };
  // The altered tags cover wrong length in both directions as well as wrong content, and the first
  // row shows that the same call succeeds with the true tag.
  const Case cases[] = {
      {"the tag", "qr-secret-0123456789", tag, true},
      {"other secret", "qr-secret-0123456780", tag, false},
      {"42 characters", "qr-secret-0123456789", tag.substr(0, 42), false},
      {"44 characters", "qr-secret-0123456789", tag + "A", false},
      {"changed character", "qr-secret-0123456789", changed, false},
      {"padded", "qr-secret-0123456789", tag + "=", false},
      {"empty", "qr-secret-0123456789", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_pairing_qr_tag(c.secret, "C", "J", "nonce", c.tag), c.valid);
  }
  // A key longer than the HMAC block is hashed first, as HMAC demands.
  const std::string long_key(100, 'k');
  // The HMAC-SHA256 block is 64 bytes, so a key of 100 is replaced by its 32-byte digest; using
  // that digest as the key must give the same result.
  const auto digest = sha256(long_key);
  EXPECT_EQ(pairing_qr_mac(long_key, "C", "J", "n"),
            hmac_sha256(digest, Bytes{'k', 'o', 'v', 'a', 'l', 'i', 'n', '-', 'q', 'r', '-', 'v', '1', '\n', 'C',
                                      '\n', 'J', '\n', 'n'}));
}

struct Item {
  std::string p;
  std::uint64_t s;
  std::int64_t m;
  std::uint8_t t;
  std::optional<std::uint8_t> d;
};

// Each item adds four lines, and unlike labelled_text each one ends with a line feed, the last
// included. The missing optional in the first item is written as 0.
TEST(TransferFingerprint, CoversPathSizeTimeAndFolderInOrder) {
  const std::vector<Item> items{{"a.txt", 5, -7, 0, std::nullopt}, {"dir/b", 0, 1700000000000, 1, 1}};
  EXPECT_EQ(transfer_fingerprint(items),
            hex_lower(sha256(std::string("a.txt\n5\n-7\n0\n") + "dir/b\n0\n1700000000000\n1\n")));

  std::vector<Item> other_t = items;
  // In both items above, t and d would print the same digit, so the first check cannot tell which
  // one is hashed. Changing t alone settles it: the fingerprint stays the same.
  other_t[0].t = 9;
  EXPECT_EQ(transfer_fingerprint(other_t), transfer_fingerprint(items));
  const std::vector<Item> swapped{items[1], items[0]};
  EXPECT_NE(transfer_fingerprint(swapped), transfer_fingerprint(items));
  // An empty list is not an error and gives the hash of zero bytes.
  EXPECT_EQ(transfer_fingerprint(std::vector<Item>{}), hex_lower(sha256("")));
}

}  // namespace
}  // namespace kovalin::identity
