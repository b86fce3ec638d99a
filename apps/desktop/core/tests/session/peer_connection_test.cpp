// ICE server lists, the connection's handlers and the two closing tasks, on
// stand-in connections and a fake clock.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "protocol/peer.hpp"
#include "session/peer_connection.hpp"
#include "support/session_host.hpp"

namespace kovalin::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeChannel;
using testing::TestHost;
using testing::make_session;
using testing::wait_until;
using protocol::IceServer;
using json = nlohmann::json;

// ---------------------------------------------------------------- ICE lists

TEST(IceServerLists, WelcomeElementsToTheListsAConnectionUses) {
  const IceServer stun{{"stun:stun.example:3478"}, "", ""};
  const IceServer turn{{"turn:relay.example:3478"}, "u", "p"};
  const IceServer mixed{{"stun:stun.example:3478", "turn:relay.example:3478"}, "u", "p"};
  // built is what the parser must return, with nullopt for an element that yields no usable entry.
  // For those rows the last field is not looked at.
  struct Case {
    const char* name;
    json element;
    std::optional<IceServer> built;  // build_ice_server
    bool kept_without_relay;         // filter_relay_servers(…, false)
  };
  const Case cases[] = {
      {"a single STUN URL text, no credentials", json{{"urls", "stun:stun.example:3478"}}, stun, true},
      {"TURN over TCP dropped, plain TURN kept with its credentials",
       json{{"urls", {"turn:relay.example:3478?transport=tcp", "turn:relay.example:3478"}},
            {"username", "u"},
            {"credential", "p"}},
       turn, false},
      {"only TURN over TLS", json{{"urls", {"turns:relay.example:5349"}}}, std::nullopt, false},
      {"a number", json(5), std::nullopt, false},
      {"an object without urls", json{{"username", "u"}}, std::nullopt, false},
      {"non-text URLs skipped", json{{"urls", {json(1), "stun:stun.example:3478", nullptr}}}, stun, true},
      {"STUN and TURN in one entry", json{{"urls", {"stun:stun.example:3478", "turn:relay.example:3478"}},
                                          {"username", "u"},
                                          {"credential", "p"}},
       mixed, false},
      {"case matters: TURNS: is not TURN over TLS", json{{"urls", "TURNS:relay.example"}},
       IceServer{{"TURNS:relay.example"}, "", ""}, true},
      {"credentials that are not texts", json{{"urls", "stun:s"}, {"username", 1}, {"credential", nullptr}},
       IceServer{{"stun:s"}, "", ""}, true},
  };
  // Parses each element, then runs the result through the relay filter in both modes. A rejected
  // element has nothing to filter and ends its round early.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = protocol::build_ice_server(c.element);
    EXPECT_EQ(built, c.built);
    if (!built) continue;
    // With the relay allowed the filter must return the entry unchanged, credentials included.
    EXPECT_EQ(filter_relay_servers({*built}, true), std::vector<IceServer>{*built});
    // The filter works on whole entries. The mixed one, with STUN and TURN URLs together, is
    // expected to vanish entirely and not to shrink to its STUN URL.
    EXPECT_EQ(filter_relay_servers({*built}, false).size(), c.kept_without_relay ? 1u : 0u);
  }
  // Both unsupported kinds go, the rest keeps its order, and plain TURN stays because this step
  // does not depend on the relay setting.
  EXPECT_EQ(protocol::drop_unsupported_ice_urls({"turns:a", "stun:b", "turn:c?transport=tcp", "turn:d"}),
            (std::vector<std::string>{"stun:b", "turn:d"}));
}

TEST(IceServerLists, TheConfigurationFollowsTheSettings) {
  // One STUN and one TURN entry, so the counts 0, 1 and 2 below tell the three settings apart.
  const std::vector<IceServer> list{{{"stun:s"}, "", ""}, {{"turn:t"}, "u", "p"}};
  struct Case {
    const char* name;
    bool internet;
    bool relay;
    std::size_t servers;
  };
  // The first row allows the relay but turns internet transfer off, which shows that the latter
  // setting wins.
  for (const Case& c : {Case{"internet transfer off: no servers whatever the engine holds", false, true, 0},
                        Case{"relay allowed: every entry", true, true, 2},
                        Case{"relay not allowed: STUN only", true, false, 1}}) {
    SCOPED_TRACE(c.name);
    protocol::Settings settings;
    settings.internetTransfer = c.internet;
    settings.allowRelay = c.relay;
    auto config = peer_connection_config(settings, list, {"127.0.0.1"});
    EXPECT_EQ(config.ice_servers.size(), c.servers);
    // All in every row: allowing the relay offers it as a further path and never forces traffic
    // through it.
    EXPECT_EQ(config.ice_transport_policy, rtc::IceTransportPolicy::All);
    EXPECT_EQ(config.host_addresses, std::vector<std::string>{"127.0.0.1"});
  }
}

// ---------------------------------------------------------------- handlers

TEST(ConnectionHandlers, EachLocalCandidateGoesOutAsAnIceSignal) {
  auto host = TestHost::make(1);
  auto f = make_session(host, "sid-7", "peer-b", true);
  // Given first, so that a signal wrongly sent for it would be counted together with the real one.
  ice_candidate_handler(f.session, std::nullopt);  // end of gathering
  rtc::IceCandidateInit c;
  c.candidate = "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host";
  c.sdp_mid = "0";
  c.sdp_mline_index = 0;
  ice_candidate_handler(f.session, c);
  ASSERT_TRUE(wait_until([&] { return host->signals().size() == 1; }));
  // The wait above ends at the first signal. Draining and reading the list again gives a surplus
  // one the chance to appear and fail the count.
  host->drain();
  auto sig = host->signals();
  ASSERT_EQ(sig.size(), 1u) << "the end of gathering sends nothing";
  EXPECT_EQ(sig[0].to, "peer-b");
  EXPECT_EQ(sig[0].sid, "sid-7");
  EXPECT_EQ(sig[0].kind, "ice");
  // The candidate has no username fragment, and the body must say so with an explicit null rather
  // than leave the key out.
  EXPECT_EQ(sig[0].body, (json{{"candidate", c.candidate},
                               {"sdpMid", "0"},
                               {"sdpMLineIndex", 0},
                               {"usernameFragment", nullptr}}));
}

TEST(ConnectionHandlers, StatesThatCloseTheSession) {
  using S = rtc::PeerConnectionState;
  // reported is passed to the handler. after_2s is only set on the connection, so the delayed
  // check has to find it by asking the connection.
  struct Case {
    const char* name;
    S reported;
    std::optional<S> after_2s;  // the connection's state 2 s later
    bool closed_at_once;
    bool closed_after_4s;
  };
  const Case cases[] = {
      {"connected", S::Connected, std::nullopt, false, false},
      {"connecting", S::Connecting, std::nullopt, false, false},
      {"failed", S::Failed, std::nullopt, true, true},
      {"closed", S::Closed, std::nullopt, true, true},
      {"disconnected for 4 s", S::Disconnected, std::nullopt, false, true},
      {"disconnected, connected again within 4 s", S::Disconnected, S::Connected, false, false},
      {"disconnected, then failed within 4 s", S::Disconnected, S::Failed, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = TestHost::make(1);
    auto f = make_session(host, "sid", "peer", true);
    // Set on the connection as well as passed to the handler, because the connection's own state
    // is what counts when the four seconds are over.
    f.connection->set_state(c.reported);
    connection_state_handler(f.session, c.reported);
    EXPECT_EQ(f.session->state() == SessionState::Closed, c.closed_at_once);
    if (c.reported == S::Disconnected) {
      // The clock may move only once the task is asleep. Advancing earlier would start its four
      // seconds from a later time and spoil the sums below.
      ASSERT_TRUE(wait_until([&] { return host->fake_clock().sleepers() == 1; }));
    }
    host->fake_clock().advance(2000);
    if (c.after_2s) f.connection->set_state(*c.after_2s);
    // 2,000 + 1,999 = 3,999 ms, one short of the limit, so nothing may have changed yet, even
    // where the connection has failed in between.
    host->fake_clock().advance(1999);
    host->drain();
    EXPECT_EQ(f.session->state() == SessionState::Closed, c.closed_at_once);
    // Completes the 4,000 ms. The close happens on the host's side, so it is waited for; where
    // none is expected, the queued work is drained before looking.
    host->fake_clock().advance(1);
    if (c.closed_after_4s) {
      EXPECT_TRUE(wait_until([&] { return f.session->state() == SessionState::Closed; }));
    } else {
      host->drain();
      EXPECT_NE(f.session->state(), SessionState::Closed);
    }
  }
}

TEST(ConnectionHandlers, AReleasedSessionIsLeftAlone) {
  auto host = TestHost::make(1);
  std::weak_ptr<Session> weak;
  {
    auto f = make_session(host, "sid", "peer", true);
    weak = f.session;
    // Drops the host's references. Together with the end of this block that releases the last
    // owner, which the expired() check confirms.
    host->sessions().take_all();
  }
  ASSERT_TRUE(weak.expired());
  // For a live session this state would start the four-second sleep, so zero sleepers afterwards
  // shows that no task was begun.
  connection_state_handler(weak, rtc::PeerConnectionState::Disconnected);
  ice_candidate_handler(weak, rtc::IceCandidateInit{"candidate:x", {}, {}, {}});
  host->drain();
  EXPECT_EQ(host->fake_clock().sleepers(), 0u);
  EXPECT_TRUE(host->signals().empty());
}

// ---------------------------------------------------------------- answer watchdog

TEST(AnswerWatchdog, ClosesASessionStillConnectingAfterThirtySeconds) {
  // open_at_ms is the fake time at which the channel opens; nullopt leaves it unopened.
  struct Case {
    const char* name;
    std::optional<std::int64_t> open_at_ms;
    bool closed;
  };
  for (const Case& c : {Case{"never opens", std::nullopt, true}, Case{"opens at 29 s", 29'000, false},
                        Case{"opens at 29.999 s", 29'999, false}}) {
    SCOPED_TRACE(c.name);
    auto host = TestHost::make(1);
    auto f = make_session(host, "sid", "peer", false);
    auto ch = FakeChannel::make();
    f.session->attach_channel(ch);
    // The subscription is made before the task starts, so a state change in between still reaches
    // it.
    auto done = host->start(answer_watchdog_task(f.session, f.session->subscribe()));
    ASSERT_TRUE(wait_until([&] { return host->fake_clock().sleepers() == 1; }));
    if (c.open_at_ms) {
      // The third row opens 1 ms before the deadline.
      host->fake_clock().advance(*c.open_at_ms);
      ch->open();
      // Returns only if opening ends the task, as the clock stands still here. The further 30 s
      // then show that no late close follows.
      done.get();
      host->fake_clock().advance(30'000);
    } else {
      // Stops 1 ms early to pin the limit: still Connecting at 29,999 ms, closed at 30,000.
      host->fake_clock().advance(29'999);
      host->drain();
      EXPECT_EQ(f.session->state(), SessionState::Connecting);
      host->fake_clock().advance(1);
      done.get();
    }
    EXPECT_EQ(f.session->state() == SessionState::Closed, c.closed);
  }
}

// The clock is never advanced here, so done.get() can return only because the close itself wakes
// the task.
TEST(AnswerWatchdog, EndsWithoutClosingWhenTheSessionClosedFirst) {
  auto host = TestHost::make(1);
  auto f = make_session(host, "sid", "peer", false);
  auto done = host->start(answer_watchdog_task(f.session, f.session->subscribe()));
  ASSERT_TRUE(wait_until([&] { return host->fake_clock().sleepers() == 1; }));
  f.session->close();
  done.get();
  // The sleep must be cancelled with the task and not stay behind on the clock.
  EXPECT_EQ(host->fake_clock().sleepers(), 0u);
}

}  // namespace
}  // namespace kovalin::session
