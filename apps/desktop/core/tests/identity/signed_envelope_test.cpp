/*
 * Signs envelopes between devices that exist only in memory and checks which texts a receiver
 * accepts. Each device holds a generated identity and a table of trusted public keys, and
 * verification reaches that table through a callback, so changing the table changes the outcome.
 * Texts come from sign_envelope, from forge, which signs whatever field values it is given, or
 * from literals written by hand. Most tests start from an accepted envelope and alter one thing,
 * so that a refusal can be put down to that change.
 */
#include "identity/signed_envelope.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "common/digest.hpp"
#include "common/encoding.hpp"
#include "identity/labelled_text.hpp"

namespace kovalin::identity {
namespace {

using nlohmann::json;

// Every instance generates a fresh key, so ids and signatures differ from run to run. Tests must
// read them from the object instead of hard-coding them.
struct Device {
  DeviceIdentity identity = DeviceIdentity::from_key(SigningKey::generate());
  // The transparent comparator lets receive call find with a string_view, without building a
  // std::string first.
  std::map<std::string, std::string, std::less<>> trusted;  // id -> public key
  // Counts calls of the key callback, which lets a test check how often verification asked for a
  // key.
  int lookups = 0;

  // Trust runs one way: after b.trust(a), b can verify what a signs, but a still knows nothing of
  // b.
  void trust(const Device& other) { trusted[other.identity.id] = other.identity.public_key; }
  std::optional<protocol::Envelope> receive(std::string_view text) {
    // The device passes its own id as the expected recipient. An unknown sender yields nullopt
    // from the callback, and that must lead to a refusal.
    return verify_signed_envelope(text, identity.id, [this](std::string_view id) -> std::optional<std::string> {
      ++lookups;
      auto it = trusted.find(id);
      if (it == trusted.end()) return std::nullopt;
      return it->second;
    });
  }
};

// An envelope signed by `signer` over the given fields, bypassing
// sign_envelope, so a test can build what a hostile sender would send.
std::string forge(const DeviceIdentity& signer, const protocol::Envelope& fields) {
  protocol::Envelope e = fields;
  // The body enters the signed text only as the base64url form of its SHA-256. The version is not
  // part of that text at all, so an envelope with v = 2 still carries a valid signature and has to
  // be refused by a check of its own.
  e.sig = sign_with_identity(signer, labelled_text(kSignalLabel, {e.from, e.to, e.sid, e.kind,
                                                                  base64url_encode(sha256(e.body))}));
  return protocol::serialize_envelope(e);
}

class SignedEnvelope : public ::testing::Test {
 protected:
  void SetUp() override {
    b.trust(a);
    c.trust(a);
  }
  std::string sign_a_to_b() {
    return sign_envelope(a.identity, b.identity.id, "s-1", "offer", json{{"type", "offer"}, {"sdp", "v=0\r\n"}})
        .value();
  }
  Device a, b, c;
};

TEST_F(SignedEnvelope, SignedForBVerifiesOnBOnly) {
  const std::string text = sign_a_to_b();
  auto got = b.receive(text);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->v, 1);
  EXPECT_EQ(got->from, a.identity.id);
  EXPECT_EQ(got->to, b.identity.id);
  EXPECT_EQ(got->sid, "s-1");
  EXPECT_EQ(got->kind, "offer");
  // nlohmann::json keeps object keys sorted, so "sdp" comes before "type" although the fixture
  // lists them the other way round. In this raw string \r\n stands for four literal characters,
  // the JSON escapes, not for control bytes.
  EXPECT_EQ(got->body, R"({"sdp":"v=0\r\n","type":"offer"})");
  // 64 raw bytes in base64url without padding: 63 bytes give 84 characters and the last byte gives
  // 2 more, 86 in all.
  EXPECT_EQ(got->sig.size(), 86u);
  EXPECT_EQ(b.lookups, 1);
  // C trusts A too, but the envelope is not addressed to C.
  EXPECT_FALSE(c.receive(text));
  // Deterministic signatures: the same fields give the same text.
  EXPECT_EQ(sign_a_to_b(), text);
}

TEST_F(SignedEnvelope, AnyChangedFieldBreaksTheSignature) {
  const protocol::Envelope good = protocol::deserialize_envelope(sign_a_to_b()).value();
  Device d;
  b.trust(d);  // a "from" that is trusted, so only the signature can refuse it
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, which is why the second
    // device arrives as a parameter.
    void (*change)(protocol::Envelope&, const Device&);
  };
  // Each change is certain to alter the envelope. Index 2 of the body is the s of "sdp", so the
  // result is still well-formed JSON; '+' is not in the base64url alphabet, so it must differ from
  // the character it replaces; and the A/B swap checks the old character first.
  const Case cases[] = {
      {"sid", [](protocol::Envelope& e, const Device&) { e.sid = "s-2"; }},
      {"kind", [](protocol::Envelope& e, const Device&) { e.kind = "answer"; }},
      {"from", [](protocol::Envelope& e, const Device& d) { e.from = d.identity.id; }},
      {"one body character", [](protocol::Envelope& e, const Device&) { e.body[2] = 'x'; }},
      {"body whitespace", [](protocol::Envelope& e, const Device&) { e.body += " "; }},
      {"signature character", [](protocol::Envelope& e, const Device&) { e.sig[3] = e.sig[3] == 'A' ? 'B' : 'A'; }},
      {"signature 85 characters", [](protocol::Envelope& e, const Device&) { e.sig.pop_back(); }},
      {"signature padded", [](protocol::Envelope& e, const Device&) { e.sig += "=="; }},
      {"signature standard alphabet", [](protocol::Envelope& e, const Device&) { e.sig[0] = '+'; }},
      {"signature empty", [](protocol::Envelope& e, const Device&) { e.sig.clear(); }},
      {"r = 0", [](protocol::Envelope& e, const Device&) {
         // Zeroes the first 32 of the 64 bytes and encodes again. The text keeps its 86
         // characters, so a length check alone would let it through.
         Bytes raw = base64url_decode(e.sig).value();
         std::fill(raw.begin(), raw.begin() + 32, 0);
         e.sig = base64url_encode(raw);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::Envelope e = good;
    c.change(e, d);
    EXPECT_FALSE(b.receive(protocol::serialize_envelope(e)));
  }
}

TEST_F(SignedEnvelope, KeyOrderAndUnknownKeysDoNotMatter) {
  const protocol::Envelope e = protocol::deserialize_envelope(sign_a_to_b()).value();
  std::string text = "{\"x\":5,";
  const std::pair<const char*, const std::string*> members[] = {
      {"sig", &e.sig}, {"body", &e.body}, {"to", &e.to}, {"from", &e.from}, {"kind", &e.kind}, {"sid", &e.sid}};
  // Going through dump() quotes and escapes the values. The body is itself JSON text full of
  // quotes and would otherwise end its string early.
  for (const auto& [key, value] : members) text += json(key).dump() + ":" + json(*value).dump() + ",";
  text += "\"v\":1}\n";
  auto got = b.receive(text);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, e);
}

TEST_F(SignedEnvelope, RefusesWhatTheSignatureCannotSave) {
  Device stranger;  // signs validly with its own key, but nobody trusts it
  // The signature stays empty here because forge fills it in on its own copy.
  protocol::Envelope base{1, "s", "poke", a.identity.id, b.identity.id, "{}", ""};
  protocol::Envelope v2 = base;
  v2.v = 2;
  protocol::Envelope from_stranger = base;
  from_stranger.from = stranger.identity.id;
  // Valid signatures over the raw joined text: only the line-feed rule
  // keeps these apart from ("a", "b\nc") and ("a\nb", "c").
  protocol::Envelope sid_lf = base, kind_lf = base;
  sid_lf.sid = "a\nb";
  sid_lf.kind = "c";
  kind_lf.sid = "a";
  kind_lf.kind = "b\nc";
  struct Case {
    const char* name;
    std::string text;
  };
  // In "untrusted sender" the signature is valid but b finds no key for the id. In "signed by
  // another key" b finds a's key, and the stranger's signature does not match it.
  const Case cases[] = {
      {"v = 2", forge(a.identity, v2)},
      {"untrusted sender", forge(stranger.identity, from_stranger)},
      {"signed by another key", forge(stranger.identity, base)},
      {"line feed in sid", forge(a.identity, sid_lf)},
      {"line feed in kind", forge(a.identity, kind_lf)},
      {"not JSON", "{\"v\":1"},
      {"body as object", R"({"v":1,"sid":"s","kind":"poke","from":"f","to":"t","body":{},"sig":"x"})"},
      {"empty", ""},
  };
  ASSERT_TRUE(b.receive(forge(a.identity, base)));  // the forger itself is sound
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(b.receive(c.text));
  }
}

TEST_F(SignedEnvelope, ForgottenDeviceIsRefused) {
  const std::string text = sign_a_to_b();
  ASSERT_TRUE(b.receive(text));
  // The text is the one accepted a line earlier, so the refusal shows that trust is looked up on
  // every receive and not remembered from the first success.
  b.trusted.erase(a.identity.id);
  EXPECT_FALSE(b.receive(text));
}

TEST_F(SignedEnvelope, SigningRefusesLineFeedsInSidAndKind) {
  EXPECT_FALSE(sign_envelope(a.identity, b.identity.id, "a\nb", "c", json::object()));
  EXPECT_FALSE(sign_envelope(a.identity, b.identity.id, "a", "b\nc", json::object()));
  // Elsewhere a line feed is harmless: the body is hashed.
  auto text = sign_envelope(a.identity, b.identity.id, "s", "ice", json{{"candidate", "a\nb"}});
  ASSERT_TRUE(text);
  EXPECT_TRUE(b.receive(*text));
}

TEST_F(SignedEnvelope, IllFormedUtf8IsSignedAsItIsSent) {
  // The byte 0xff never occurs in UTF-8, and 0xc3 opens a two-byte sequence that is never
  // finished.
  auto text = sign_envelope(a.identity, b.identity.id, "s\xff", "k\xc3", json::object());
  ASSERT_TRUE(text);
  auto got = b.receive(*text);
  ASSERT_TRUE(got);
  // EF BF BD is U+FFFD, the replacement character. The receiver checks the signature against the
  // text it reads, so the replacement has to happen before signing, or the two sides would work on
  // different strings.
  EXPECT_EQ(got->sid, "s\xef\xbf\xbd");
}

}  // namespace
}  // namespace kovalin::identity
