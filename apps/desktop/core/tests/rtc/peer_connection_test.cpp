#include "rtc/peer_connection.hpp"

#include <gtest/gtest.h>

#include "pc_pair.hpp"
#include "rtc/sdp.hpp"

namespace kovalin::rtc {
namespace {

using namespace test;

TEST(PeerConnection, ConnectsOverLoopbackWithTrickledCandidates) {
  Pair p;
  ASSERT_TRUE(p.offerer && p.answerer);
  ASSERT_TRUE(p.negotiate());
  ASSERT_TRUE(p.offerer_seen.wait_state(PeerConnectionState::Connected));
  ASSERT_TRUE(p.answerer_seen.wait_state(PeerConnectionState::Connected));
  EXPECT_TRUE(p.offerer_seen.time_of(PeerConnectionState::Connecting));
  EXPECT_GT(p.offerer_seen.candidates, 0);
  auto pair = p.offerer->selected_candidate_pair();
  ASSERT_TRUE(pair);
  EXPECT_FALSE(pair->relayed());
  p.offerer->close();
  EXPECT_EQ(p.offerer->state(), PeerConnectionState::Closed);
  p.offerer->close();  // idempotent
}

// The answer carries a fingerprint that is not the answerer's certificate:
// the handshake must fail on the offerer's side and nothing opens.
TEST(PeerConnection, ForgedFingerprintFailsTheConnection) {
  Pair p;
  ASSERT_TRUE(p.offerer && p.answerer);
  p.tamper_answer = [](std::string sdp) {
    auto at = sdp.find("a=fingerprint:sha-256 ");
    EXPECT_NE(at, std::string::npos);
    auto digit = at + std::string("a=fingerprint:sha-256 ").size();
    sdp[digit] = sdp[digit] == 'A' ? 'B' : 'A';
    return sdp;
  };
  auto channel = p.offerer->create_data_channel("kovalin/1");
  ASSERT_TRUE(channel);
  OpenLatch open;
  open.attach(**channel);
  ASSERT_TRUE(p.negotiate());
  ASSERT_TRUE(p.offerer_seen.wait_state(PeerConnectionState::Failed));
  EXPECT_FALSE(p.offerer_seen.has_state(PeerConnectionState::Connected));
  // Nothing got through on either side: no channel opened, none announced.
  EXPECT_FALSE(open.wait(500ms));
  std::lock_guard l(p.answerer_seen.m);
  EXPECT_TRUE(p.answerer_seen.channels.empty());
  EXPECT_FALSE(p.answerer_seen.has_state(PeerConnectionState::Connected));
}

TEST(PeerConnection, RejectsDescriptionsOutOfOrder) {
  auto api = Api::create();
  Configuration config;
  config.host_addresses = {"127.0.0.1"};
  auto a = api->create_peer_connection(config);
  auto b = api->create_peer_connection(config);
  ASSERT_TRUE(a && b);
  auto& pa = *a;
  auto& pb = *b;
  EXPECT_FALSE(pa->create_answer()) << "answer without a remote offer";
  EXPECT_FALSE(pa->add_remote_candidate({"candidate:1 1 UDP 1 127.0.0.1 9 typ host", "0", 0, std::nullopt}))
      << "candidate before the remote description";
  auto offer = pa->create_offer();
  ASSERT_TRUE(offer);
  ASSERT_TRUE(pa->set_local_description(*offer));
  EXPECT_FALSE(pa->set_local_description(*offer)) << "second local description";
  auto as_answer = make_session_description(SdpType::Answer, offer->sdp);
  ASSERT_TRUE(as_answer);
  EXPECT_FALSE(pb->set_remote_description(*as_answer)) << "answer without a local offer";
  EXPECT_FALSE(pa->set_remote_description(*as_answer)) << "actpass is no answer";
  ASSERT_TRUE(pb->set_remote_description(*offer));
  auto answer = pb->create_answer();
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->sdp.find("a=setup:active"), std::string::npos);
  EXPECT_FALSE(pb->add_remote_candidate({"candidate:1 1 UDP 1 127.0.0.1 9 typ host", "0", 0, "other-ufrag"}))
      << "candidate of another generation";
  EXPECT_FALSE(pb->add_remote_candidate({"candidate:garbage", "0", 0, std::nullopt}));
  EXPECT_TRUE(pb->add_remote_candidate({"", "0", 0, std::nullopt})) << "end of candidates";
  EXPECT_FALSE(make_session_description(SdpType::Offer, "v=0\r\n"));
  pa->close();
  EXPECT_FALSE(pa->create_offer()) << "closed";
}

}  // namespace
}  // namespace kovalin::rtc
