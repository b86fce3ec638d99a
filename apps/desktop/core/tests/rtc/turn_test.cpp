// TURN over UDP through a real coturn started on 127.0.0.1 by the test.
#include <gtest/gtest.h>

#include "pc_pair.hpp"
#include "turn_server.hpp"

namespace kovalin::rtc {
namespace {

using namespace test;

// One row of the parameterized test: what the configuration offers and whether the chosen path
// must then be relayed.
struct TurnCase {
  const char* name;
  bool relay_allowed;  // off: the TURN entry is left out, as the session code does
  IceTransportPolicy policy;
  bool expect_relay;
};

class TurnRelay : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnRelay, SelectedPairReportsWhetherItIsRelayed) {
  if (!TurnServer::available()) GTEST_SKIP() << "no coturn at " << TurnServer::kBinary;
  TurnServer turn;
  ASSERT_TRUE(turn.running()) << turn.log();
  Configuration config;
  // Without the entry there is no server to get a relay address from, so RelayOff can only connect
  // directly.
  if (GetParam().relay_allowed)
    config.ice_servers.push_back({{turn.url_by_name()}, TurnServer::user(), TurnServer::password()});
  config.ice_transport_policy = GetParam().policy;
  Pair p({}, config);
  ASSERT_TRUE(p.offerer && p.answerer);
  auto channel = p.offerer->create_data_channel("kovalin/1");
  ASSERT_TRUE(channel);
  OpenLatch open;
  open.attach(**channel);
  ASSERT_TRUE(p.negotiate());
  ASSERT_TRUE(open.wait()) << "channel never opened";
  // Both ends are awaited separately, since an open channel on one side does not show that the
  // other has reached Connected.
  ASSERT_TRUE(p.offerer_seen.wait_state(PeerConnectionState::Connected)) << turn.log();
  ASSERT_TRUE(p.answerer_seen.wait_state(PeerConnectionState::Connected));
  // Each end reports its own pair, and both must agree with the expectation.
  for (auto& pc : {p.offerer, p.answerer}) {
    auto pair = pc->selected_candidate_pair();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->relayed(), GetParam().expect_relay)
        << to_string(pair->local) << " " << pair->local_address << " -> " << to_string(pair->remote) << " "
        << pair->remote_address;
  }
}

// HostPreferred is the telling row: a relay is on offer, yet the direct loopback path must win.
// The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Policies, TurnRelay,
                         ::testing::Values(TurnCase{"RelayOnly", true, IceTransportPolicy::Relay, true},
                                           TurnCase{"RelayOff", false, IceTransportPolicy::All, false},
                                           TurnCase{"HostPreferred", true, IceTransportPolicy::All, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovalin::rtc
