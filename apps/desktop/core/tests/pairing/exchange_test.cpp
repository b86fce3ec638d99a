/*
 * Exercises pairing as plain function calls, without sessions or a network: the form of nonces and
 * codes, the commit, nonce and reveal steps, the check of a peer's identity, and the signed
 * accepts. One helper object holds the keys and nonces of both devices and can play either side.
 * The creator's commitment is fixed first, then the creator takes the joiner's nonce, and at the
 * end the joiner checks the revealed nonce against the commitment. Each side works out the SAS for
 * itself, and the accepts are signed over it. Refusals are told apart by their error text.
 */
#include "pairing/exchange.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "common/encoding.hpp"
#include "identity/identity.hpp"
#include "identity/labelled_text.hpp"
#include "pairing/messages.hpp"

namespace kovalin::pairing {
namespace {

using identity::DeviceIdentity;
using identity::SigningKey;

// A nonce is 16 bytes in base64url without padding, which gives 22 characters.
TEST(PairingNonce, HasTheExactForm) {
  const std::string nonce = make_pairing_nonce();
  EXPECT_EQ(nonce.size(), 22u);
  EXPECT_TRUE(is_pairing_nonce(nonce));
  EXPECT_NE(make_pairing_nonce(), nonce);

  std::string spare_bits = base64url_encode(Bytes(16, 0));
  // 22 characters hold 132 bits and 16 bytes need 128. 'B' has the value 1, so it sets one of the
  // bits left over. A lenient decoder would drop that bit, and one nonce could then be written in
  // several ways.
  spare_bits.back() = 'B';  // the last character carries 4 spare bits
  struct Case {
    const char* name;
    std::string text;
  };
  // The cases with '+', with spare bits and with the line feed are 22 characters long, so checking
  // the length would not be enough to refuse them.
  const Case bad[] = {
      {"empty", ""},
      {"21 characters", nonce.substr(0, 21)},
      {"23 characters", nonce + "A"},
      {"24 with padding", nonce + "=="},
      {"standard alphabet", "+" + nonce.substr(1)},
      {"non-zero spare bits", spare_bits},
      {"17 bytes", base64url_encode(Bytes(17, 7))},
      {"line feed", nonce.substr(0, 21) + "\n"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_pairing_nonce(c.text));
  }
}

TEST(PairingCode, DrawIsUniformWithRejection) {
  struct Case {
    std::uint32_t v;
    std::optional<std::string> code;
  };
  // The code is the high 32 bits of v * 1000000, and the low half decides on rejection. For 4295
  // the product is 4295000000 = 2^32 + 32704, so the code is 1 and the low half is small enough.
  // For 0xFFFFFFFF the low half is 4293967296, which is refused.
  const Case cases[] = {
      {0, "000000"},
      {4294, std::nullopt},  // product 4294000000: low half above the limit
      {4295, "000001"},
      {8590, "000002"},
      {0xFFFF0000u, "999984"},
      {0xFFFFFFFFu, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(pairing_code_from_draw(c.v), c.code);
  }
  // Every code has exactly 4096 accepted draws, so none is more likely.
  for (std::uint64_t k : {0u, 1u, 4711u, 123456u, 999999u}) {
    SCOPED_TRACE(k);
    // The draws that can give k lie between k * 2^32 / 1000000 and the same for k + 1, some 4295
    // values. For k = 1 that is 4294 to 8589. The range is widened by 2 at both ends because the
    // divisions round down.
    const std::uint64_t lo = k * (1ull << 32) / 1'000'000, hi = (k + 1) * (1ull << 32) / 1'000'000 + 2;
    int hits = 0;
    // A rejected draw is an empty optional, which compares unequal to the text and adds 0. The
    // bound of 2^32 keeps the cast from wrapping round for the highest code.
    for (std::uint64_t v = lo > 2 ? lo - 2 : 0; v < hi && v < (1ull << 32); ++v)
      hits += pairing_code_from_draw(static_cast<std::uint32_t>(v)) == fmt::format("{:06}", k);
    EXPECT_EQ(hits, 4096);
  }
  // Random draws are checked for form alone: six digits, so small codes must keep their leading
  // zeros.
  for (int i = 0; i < 200; ++i) {
    const std::string code = draw_pairing_code();
    ASSERT_EQ(code.size(), 6u);
    ASSERT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }));
  }
}

// Two devices running the exchange through the pure checks, as each
// session would: the creator's commitment, the joiner's nonce (with a mac
// after a QR scan), the creator's reveal.
struct Exchange {
  DeviceIdentity creator = DeviceIdentity::from_key(SigningKey::generate());
  DeviceIdentity joiner = DeviceIdentity::from_key(SigningKey::generate());
  std::string creator_nonce = make_pairing_nonce();
  std::string joiner_nonce = make_pairing_nonce();
  std::string qr_secret = make_pairing_nonce();
  // Must stay below creator and creator_nonce: members are initialised in the order of
  // declaration, and this one reads both. A test that wants a false commitment overwrites it
  // afterwards.
  std::string commit = identity::pairing_commitment(creator_nonce, creator.public_key);

  // What the creator does when the joiner's nonce arrives. With holds_secret false it is given no
  // QR secret, as for a code that was not made for scanning.
  Result<AgreedValues> creator_gets(const std::optional<std::string>& nonce, const std::optional<std::string>& mac,
                                    bool holds_secret = true) {
    return accept_joiner_nonce(creator.public_key, creator_nonce, joiner.public_key,
                               holds_secret ? std::optional(qr_secret) : std::nullopt, nonce, mac);
  }
  // The joiner passes a flag where the creator passes the secret itself: the joiner has already
  // used the secret to make the mac, and here it only states that it scanned.
  Result<AgreedValues> joiner_gets(const std::optional<std::string>& nonce, bool holds_secret) {
    return accept_creator_reveal(commit, creator.public_key, joiner.public_key, joiner_nonce, holds_secret, nonce);
  }
  // The tag covers both public keys and the joiner's nonce, so it cannot be carried over to
  // another pair of devices or another attempt.
  std::string mac() const {
    return identity::pairing_qr_tag(qr_secret, creator.public_key, joiner.public_key, joiner_nonce);
  }
};

TEST(PairingExchange, BothSidesAgreeOnTheSas) {
  for (bool qr : {true, false}) {
    SCOPED_TRACE(qr ? "QR scan" : "typed code");
    Exchange x;
    // The creator holds the secret in both runs. What makes its result QR-verified is the mac,
    // which is sent in the first run alone.
    auto at_creator = x.creator_gets(x.joiner_nonce, qr ? std::optional(x.mac()) : std::nullopt);
    ASSERT_TRUE(at_creator) << at_creator.error().text();
    auto at_joiner = x.joiner_gets(x.creator_nonce, qr);
    ASSERT_TRUE(at_joiner) << at_joiner.error().text();
    EXPECT_EQ(at_creator->sas, at_joiner->sas);
    EXPECT_EQ(at_creator->sas.size(), 6u);
    // The creator's key and nonce come before the joiner's. Both sides must keep to this order, or
    // their digits would differ.
    EXPECT_EQ(at_creator->sas, identity::pairing_sas(x.creator.public_key, x.joiner.public_key, x.creator_nonce,
                                                     x.joiner_nonce));
    EXPECT_EQ(at_creator->peer_nonce, x.joiner_nonce);
    EXPECT_EQ(at_joiner->peer_nonce, x.creator_nonce);
    EXPECT_EQ(at_creator->qr_verified, qr);
    EXPECT_EQ(at_joiner->qr_verified, qr);
  }
}

TEST(PairingExchange, CreatorRefusesAnythingButAnExactNonce) {
  Exchange x;
  const std::string n = x.joiner_nonce;
  struct Case {
    const char* name;
    std::optional<std::string> nonce;
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"21 characters", n.substr(0, 21)},
      {"23 characters", n + "A"},
      {"padded", n + "=="},
      {"standard alphabet", "/" + n.substr(1)},
      {"a whole key", x.joiner.public_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No mac is passed, and the result must be the same with and without a secret: a bad nonce is
    // refused for its form, not as a QR mismatch.
    for (bool holds_secret : {true, false}) {
      auto r = x.creator_gets(c.nonce, std::nullopt, holds_secret);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), kBadCommit);
    }
  }
}

TEST(PairingExchange, CreatorChecksTheMacOnlyWithASecret) {
  Exchange x;
  const std::string good = x.mac();
  std::string changed = good;
  // Picks a letter that differs from the present one, so the tag is changed whatever its first
  // character was.
  changed[0] = changed[0] == 'A' ? 'B' : 'A';
  const std::string other_secret =
      identity::pairing_qr_tag("another-secret-000", x.creator.public_key, x.joiner.public_key, x.joiner_nonce);
  // The empty string counts as a mac that was sent and is wrong, so it is refused. A mac that is
  // absent is treated differently, as the end of this test shows.
  for (const std::string& mac : {changed, other_secret, good.substr(0, 42), good + "A", std::string()}) {
    SCOPED_TRACE(mac);
    auto r = x.creator_gets(x.joiner_nonce, mac);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kQrMismatch);
  }
  // A mac is ignored by a creator that holds no secret (a LAN-only code).
  auto no_secret = x.creator_gets(x.joiner_nonce, changed, false);
  ASSERT_TRUE(no_secret);
  EXPECT_FALSE(no_secret->qr_verified);
  // A nonce without a mac reaching a creator with a secret counts as a code pairing.
  auto no_mac = x.creator_gets(x.joiner_nonce, std::nullopt);
  ASSERT_TRUE(no_mac);
  EXPECT_FALSE(no_mac->qr_verified);
}

TEST(PairingExchange, JoinerRefusesARevealThatDoesNotOpenTheCommitment) {
  Exchange x;
  const Exchange other;
  // A creator that committed to an empty or malformed nonce cannot reveal it.
  Exchange empty_commit;
  // This commitment does match the empty nonce, so comparing the two would succeed. The refusal
  // has to come from the check of the nonce's form.
  empty_commit.commit = identity::pairing_commitment("", empty_commit.creator.public_key);
  auto empty = empty_commit.joiner_gets("", false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), kBadCommit);

  struct Case {
    const char* name;
    std::optional<std::string> nonce;
  };
  // The other device's nonce and the one with a changed character are meant to get past a look at
  // the form; what refuses them is the comparison with the commitment.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", ""},
      {"another nonce", other.creator_nonce},
      {"one character changed", std::string(x.creator_nonce).replace(0, 1, x.creator_nonce[0] == 'A' ? "B" : "A")},
      {"padded", x.creator_nonce + "=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = x.joiner_gets(c.nonce, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kBadCommit);
  }
}

// The relay's trick against the unchecked form: send the creator an empty
// nonce, learn the reveal, then search for a second nonce that gives both
// screens the same digits. Here the first move already ends the attempt;
// a relay that sends a proper nonce of its own gets a SAS computed over its
// nonce, which the joiner (computing over its own) does not share.
TEST(PairingExchange, RelayCannotSteerTheSas) {
  Exchange x;
  auto empty = x.creator_gets("", std::nullopt);
  ASSERT_FALSE(empty);  // the caller fails the session: no reveal is sent
  EXPECT_EQ(empty.error().text(), kBadCommit);

  // Relayed messages pass through the same readers the devices use.
  const auto relayed = read_step(nlohmann::json{{"k", "nonce"}, {"nonce", nullptr}});
  ASSERT_TRUE(relayed);
  EXPECT_FALSE(x.creator_gets(relayed->nonce, relayed->mac));

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string relay_nonce = make_pairing_nonce();
    // The creator cannot tell a relay's well-formed nonce from the joiner's and accepts it. The
    // protection lies in the digits, which the two users compare.
    auto at_creator = x.creator_gets(relay_nonce, std::nullopt);
    ASSERT_TRUE(at_creator);
    seen.insert(at_creator->sas);
  }
  // With a million possible values a repeat among 50 is rare; the margin down to 40 keeps chance
  // from failing the test.
  EXPECT_GT(seen.size(), 40u);  // the SAS follows the nonce; it is not fixed
}

// The information an honest device would send about itself, with an id and key that belong
// together.
protocol::PeerInfo info_of(const DeviceIdentity& d, std::string name = "Laptop") {
  return {d.id, d.public_key, std::move(name), "desktop", "Linux"};
}

TEST(PeerIdentity, ChecksKeyIdAndExpectedDevice) {
  const DeviceIdentity own = DeviceIdentity::from_key(SigningKey::generate());
  const DeviceIdentity peer = DeviceIdentity::from_key(SigningKey::generate());
  const DeviceIdentity other = DeviceIdentity::from_key(SigningKey::generate());
  std::string upper_id = peer.id;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can have.
  std::transform(upper_id.begin(), upper_id.end(), upper_id.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  // Keeps the first 33 bytes and sets the leading byte to 0x02, the mark of a compressed point.
  // The result is proper base64url, so it gets past decoding and must be refused for the form of
  // the key.
  Bytes point = base64url_decode(peer.public_key).value();
  point.resize(33);
  point[0] = 0x02;
  const std::string compressed = base64url_encode(point);
  struct Case {
    const char* name;
    protocol::PeerInfo info;
    // Empty when any device will do; otherwise the id that the peer has to have.
    std::optional<std::string> expected;
    std::optional<std::string_view> error;
  };
  // The order of the checks shows in the last case: its id fits neither its key nor the expected
  // device, and the identity error is the one reported. A QR mismatch thus means that the peer's
  // id and key were sound but belong to somebody else.
  const Case cases[] = {
      {"the peer", info_of(peer), std::nullopt, std::nullopt},
      {"the expected peer", info_of(peer), peer.id, std::nullopt},
      {"id of another key", {other.id, peer.public_key, "n", "t", "o"}, std::nullopt, kBadIdentity},
      {"id in upper case", {upper_id, peer.public_key, "n", "t", "o"}, std::nullopt, kBadIdentity},
      {"key does not decode", {peer.id, peer.public_key + "=", "n", "t", "o"}, std::nullopt, kBadIdentity},
      {"compressed key", {peer.id, compressed, "n", "t", "o"}, std::nullopt, kBadIdentity},
      {"claims this device", info_of(own), std::nullopt, kBadIdentity},
      {"not the expected device", info_of(peer), other.id, kQrMismatch},
      {"bad key beats expectation", {other.id, peer.public_key, "n", "t", "o"}, peer.id, kBadIdentity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_peer_identity(c.info, own.id, c.expected);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), *c.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

TEST(PeerIdentity, NamesAreCleanedForDisplay) {
  const DeviceIdentity own = DeviceIdentity::from_key(SigningKey::generate());
  const DeviceIdentity peer = DeviceIdentity::from_key(SigningKey::generate());
  // U+202E reverses the direction of the text after it, so a name could be displayed as something
  // other than what it is. It is removed, and the outer blanks and the line feed are trimmed.
  protocol::PeerInfo info = info_of(peer, "  Evil\u202eexe.txt\n ");
  info.type = "\u200b ";
  info.os = " Linux\u202e\u0007" + std::string(100, 'x');
  auto r = check_peer_identity(info, own.id, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "Evilexe.txt");
  EXPECT_EQ(r->type, "?");
  // The limit applies after cleaning: "Linux" and 59 of the 100 x make 64 characters, and the
  // removed ones do not count towards it.
  EXPECT_EQ(r->os, "Linux" + std::string(59, 'x'));
  // Id and key come through unchanged; cleaning is for the texts that people read.
  EXPECT_EQ(r->deviceId, peer.id);
  EXPECT_EQ(r->publicKey, peer.public_key);
  // With nothing visible left a name becomes "KOVALIN", whereas the type above becomes "?".
  EXPECT_EQ(clean_peer_name(" \u200b\u200d "), "KOVALIN");
}

// The whole exchange over the message codecs, as two devices run it.
TEST(PairingExchange, FullRunGivesBothSidesVerifiedAccepts) {
  for (bool qr : {true, false}) {
    SCOPED_TRACE(qr ? "QR scan" : "typed code");
    Exchange x;
    // Whether the joiner has the secret decides whether its step carries a mac, and through it
    // what the creator reports as verified.
    const auto joiner_secret = qr ? std::optional(x.qr_secret) : std::nullopt;
    const auto sent_nonce = read_step(
        joiner_nonce_step(x.joiner_nonce, x.joiner.public_key, x.creator.public_key, joiner_secret));
    ASSERT_TRUE(sent_nonce);
    EXPECT_EQ(sent_nonce->mac.has_value(), qr);
    auto at_creator = x.creator_gets(sent_nonce->nonce, sent_nonce->mac);
    ASSERT_TRUE(at_creator);
    const auto sent_reveal = read_step(reveal_step(x.creator_nonce));
    ASSERT_TRUE(sent_reveal);
    auto at_joiner = x.joiner_gets(sent_reveal->nonce, qr);
    ASSERT_TRUE(at_joiner);
    ASSERT_EQ(at_creator->sas, at_joiner->sas);
    EXPECT_EQ(at_creator->qr_verified, qr);
    EXPECT_EQ(at_joiner->qr_verified, qr);

    // Each side checks the other's accept with the public key in this information, so it has to be
    // the peer identity that was checked before.
    const protocol::PeerInfo creator_info = info_of(x.creator), joiner_info = info_of(x.joiner);
    // An accept is bound to three things: the signer's key, the id of the device it is meant for,
    // and the SAS the signer computed.
    const auto creator_accept = read_step(accept_step(sign_pairing_accept(x.creator, x.joiner.id, at_creator->sas)));
    const auto joiner_accept = read_step(accept_step(sign_pairing_accept(x.joiner, x.creator.id, at_joiner->sas)));
    ASSERT_TRUE(creator_accept && joiner_accept);
    // The joiner checks with its own id and its own SAS, not with values taken from the message.
    // It therefore passes only if both sides arrived at the same digits.
    EXPECT_TRUE(verify_pairing_accept(creator_info, x.joiner.id, at_joiner->sas, creator_accept->sig));
    EXPECT_TRUE(verify_pairing_accept(joiner_info, x.creator.id, at_creator->sas, joiner_accept->sig));

    // A signature for another SAS, from another key, or none at all fails.
    std::string other_sas = at_creator->sas;
    // Changes the first digit to one that is certain to differ, so the text is still six digits
    // and nothing but the value is wrong.
    other_sas[0] = other_sas[0] == '0' ? '1' : '0';
    EXPECT_FALSE(verify_pairing_accept(creator_info, x.joiner.id, other_sas, creator_accept->sig));
    // Recipient and SAS are right here; the signature is the creator's but is checked against the
    // joiner's key.
    EXPECT_FALSE(verify_pairing_accept(joiner_info, x.joiner.id, at_joiner->sas, creator_accept->sig));
    EXPECT_FALSE(verify_pairing_accept(creator_info, x.joiner.id, at_joiner->sas, std::nullopt));
    EXPECT_FALSE(verify_pairing_accept(creator_info, x.joiner.id, at_joiner->sas, ""));
  }
}

}  // namespace
}  // namespace kovalin::pairing
