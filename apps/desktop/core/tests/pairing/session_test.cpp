/*
 * Drives two-sided pairing as plain state changes: sessions are created directly, and the steps
 * returned by one are handed to the other, with no connection between them. Stages are checked
 * after each call, since a session ignores a step that arrives too early, twice or from the wrong
 * role by returning nothing and keeping its stage. The long test depends on its order, because
 * each message is built from the state the previous ones left.
 */
#include "pairing/session.hpp"

#include <gtest/gtest.h>

#include "identity/identity.hpp"
#include "identity/labelled_text.hpp"
#include "pairing/exchange.hpp"
#include "pairing/messages.hpp"

namespace kovalin::pairing {
namespace {

using identity::DeviceIdentity;
using identity::SigningKey;

protocol::PeerInfo info(const DeviceIdentity& d, std::string name) {
  return {d.id, d.public_key, std::move(name), "desktop", "Linux"};
}

TEST(PairingSession, FreshSessionShowsOnlyWhatIsKnown) {
  const PairingSession s = PairingSession::create(kJoiner, nullptr, 1'000);
  EXPECT_TRUE(is_pairing_nonce(s.nonce));
  EXPECT_EQ(s.expires_at, 1'000 + kCodeLifetimeMs);
  // The whole view is compared, so fields not set here must still hold their defaults in a fresh
  // session.
  protocol::PairingView expected;
  expected.role = "joiner";
  expected.stage = "starting";
  expected.expiresAt = 1'000 + kCodeLifetimeMs;
  EXPECT_EQ(s.view(), expected);
  EXPECT_TRUE(s.joiner_starting());
}

TEST(PairingSession, FirstOutcomeStays) {
  for (std::string_view first : {stage::done, stage::failed}) {
    SCOPED_TRACE(first);
    PairingSession s = PairingSession::create(kCreator, nullptr, 0);
    s.stage = first;
    s.error = first == stage::failed ? "declined" : "";
    // A late failure must neither produce a step to send nor replace the stage and error already
    // recorded.
    EXPECT_TRUE(s.fail(kConnection).empty());
    EXPECT_EQ(s.stage, first);
    EXPECT_EQ(s.error, first == stage::failed ? "declined" : "");
  }
}

// A whole exchange between two bare sessions, each message handed over by
// hand, and the checks on what does not belong.
TEST(PairingSession, StepsAgreeAndIgnoreWhatDoesNotBelong) {
  const DeviceIdentity a = DeviceIdentity::from_key(SigningKey::generate());
  const DeviceIdentity b = DeviceIdentity::from_key(SigningKey::generate());
  PairingSession creator = PairingSession::create(kCreator, nullptr, 0);
  PairingSession joiner = PairingSession::create(kJoiner, nullptr, 0);
  // The joiner gets this commitment before it gives out its own nonce.
  const std::string commit = identity::pairing_commitment(creator.nonce, a.public_key);

  // Steps before a peer is known are ignored.
  EXPECT_TRUE(creator.handle_step(a, reject_step()).empty());
  EXPECT_EQ(creator.stage, stage::starting);

  // Expecting "beta" shows that the peer's name loses its outer spaces and the zero-width space.
  EXPECT_TRUE(creator.verify_identity(a, info(b, "  beta\u200b "), "").empty());
  EXPECT_EQ(creator.peer->name, "beta");
  auto nonce = joiner.verify_identity(b, info(a, "alpha"), commit);
  ASSERT_EQ(nonce.size(), 1u);
  EXPECT_EQ(nonce[0], nonce_step(joiner.nonce, std::nullopt));
  // Steps of the other role are ignored.
  EXPECT_TRUE(joiner.handle_step(b, nonce[0]).empty());
  EXPECT_EQ(joiner.stage, stage::exchange);

  const auto reveal = creator.handle_step(a, nonce[0]);
  ASSERT_EQ(reveal.size(), 1u);
  EXPECT_EQ(creator.stage, stage::confirm);
  // A second, different nonce must not restart the exchange once the creator has revealed.
  EXPECT_TRUE(creator.handle_step(a, nonce_step(make_pairing_nonce(), std::nullopt)).empty());
  EXPECT_TRUE(creator.handle_step(a, reveal[0]).empty());
  EXPECT_EQ(creator.stage, stage::confirm);

  EXPECT_TRUE(joiner.handle_step(b, reveal[0]).empty());
  EXPECT_EQ(joiner.stage, stage::confirm);
  EXPECT_EQ(joiner.sas, creator.sas);

  const auto accept = joiner.confirm(b, true);
  EXPECT_EQ(joiner.stage, stage::waiting_peer);
  EXPECT_TRUE(joiner.confirm(b, false).empty());  // only one answer
  // Either side ends only with both answers: the creator lacks its own here, while the joiner has
  // already given its own when `back` arrives.
  creator.handle_step(a, accept.at(0));
  EXPECT_EQ(creator.stage, stage::confirm);  // the peer's accept alone does not end it
  const auto back = creator.confirm(a, true);
  EXPECT_EQ(creator.stage, stage::done);
  joiner.handle_step(b, back.at(0));
  EXPECT_EQ(joiner.stage, stage::done);
  EXPECT_FALSE(creator.qr_verified);
}

}  // namespace
}  // namespace kovalin::pairing
