#include "rtc/peer_connection.hpp"

#include <gtest/gtest.h>

#include <atomic>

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
  auto api = Api::process_wide();
  EXPECT_EQ(api, Api::process_wide());
  EXPECT_EQ(api->settings().ice_disconnected_timeout, 6000ms);
  EXPECT_EQ(api->settings().ice_failed_timeout, 12000ms);
  EXPECT_EQ(api->settings().ice_keepalive_interval, 2000ms);
  EXPECT_EQ(api->settings().sctp_receive_buffer, 4u * 1024 * 1024);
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

// Liveness with short settings: an idle link stays connected on keep-alives
// alone; when one end stops answering (its loop is held inside a message
// handler) the other end reports disconnected, then failed, on its timers.
TEST(PeerConnectionLiveness, IdleStaysConnectedSilentPeerDisconnectsThenFails) {
  Settings settings;
  settings.ice_keepalive_interval = 200ms;
  settings.ice_disconnected_timeout = 1500ms;
  settings.ice_failed_timeout = 3000ms;
  Pair p(settings);
  ASSERT_TRUE(p.offerer && p.answerer);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  p.on_remote_channel = [&](const std::shared_ptr<DataChannel>& ch) {
    ch->on_message([&](std::span<const std::uint8_t>, bool) {
      std::unique_lock l(m);
      cv.wait(l, [&] { return release; });  // holds the answerer's loop
    });
  };
  auto created = p.offerer->create_data_channel("kovalin/1");
  ASSERT_TRUE(created);
  auto channel = *created;
  OpenLatch open;
  open.attach(*channel);
  ASSERT_TRUE(p.negotiate());
  ASSERT_TRUE(open.wait());

  std::this_thread::sleep_for(3500ms);  // longer than the failed timeout, with no user traffic
  EXPECT_FALSE(p.offerer_seen.time_of(PeerConnectionState::Disconnected)) << "keep-alives did not keep it up";
  EXPECT_FALSE(p.answerer_seen.time_of(PeerConnectionState::Disconnected));

  ASSERT_TRUE(channel->send(std::string_view("freeze")));
  auto frozen = SteadyClock::now();
  ASSERT_TRUE(p.offerer_seen.wait_state(PeerConnectionState::Failed, 6s));
  auto disconnected = p.offerer_seen.time_of(PeerConnectionState::Disconnected);
  auto failed = p.offerer_seen.time_of(PeerConnectionState::Failed);
  ASSERT_TRUE(disconnected && failed);
  auto ms = [&](SteadyClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - frozen).count();
  };
  // Measured from the freeze, the last packet heard may be a keep-alive period older.
  EXPECT_NEAR(ms(*disconnected), 1500, 600);
  EXPECT_NEAR(ms(*failed), 3000, 600);
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  auto start = SteadyClock::now();
  p.offerer->close();
  p.answerer->close();
  EXPECT_LT(SteadyClock::now() - start, 2s);
}

TEST(PeerConnection, CreationFailsForServersTheStackCannotUse) {
  auto api = Api::create();
  struct Case {
    const char* name;
    const char* url;
  } cases[] = {
      {"TURN over TLS", "turns:127.0.0.1:5349"},
      {"TURN over TCP", "turn:127.0.0.1:3478?transport=tcp"},
      {"unknown scheme", "http://127.0.0.1/"},
  };
  for (const auto& c : cases) {
    Configuration config;
    config.host_addresses = {"127.0.0.1"};
    config.ice_servers.push_back({{c.url}, "u", "p"});
    auto pc = api->create_peer_connection(config);
    EXPECT_FALSE(pc) << c.name;
  }
  Configuration fine;
  fine.host_addresses = {"127.0.0.1"};
  fine.ice_servers.push_back({{"stun:localhost:3478"}, "", ""});
  // Skipped, not fatal: an empty label fails in the resolver without a DNS query.
  fine.ice_servers.push_back({{"stun:no..such-host"}, "", ""});
  auto pc = api->create_peer_connection(fine);
  ASSERT_TRUE(pc) << pc.error().text();
  EXPECT_EQ((*pc)->state(), PeerConnectionState::New);
}

// A handler that closes its own connection (as a session does on "failed")
// must be able to go on using what it captured once close() returns.
TEST(PeerConnection, HandlerMayCloseItsOwnConnection) {
  enum class Where { State, Candidate, Channel };
  struct Case {
    const char* name;
    Where where;
  } cases[] = {{"state handler", Where::State}, {"candidate handler", Where::Candidate},
               {"data-channel handler", Where::Channel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    ASSERT_TRUE(p.offerer && p.answerer);
    auto created = p.offerer->create_data_channel("kovalin/1");
    ASSERT_TRUE(created);
    std::mutex m;
    std::condition_variable cv;
    std::string seen;
    // Long enough to live on the heap, so a destroyed capture shows under ASan.
    std::string tag(64, 'x');
    std::weak_ptr<PeerConnection> weak = p.answerer;
    auto finish = [&m, &cv, &seen, weak, tag] {
      if (auto pc = weak.lock()) pc->close();
      std::lock_guard l(m);
      seen = tag;
      cv.notify_all();
    };
    switch (c.where) {
      case Where::State:
        p.answerer->on_state_change([finish](PeerConnectionState s) {
          if (s == PeerConnectionState::Connected) finish();
        });
        break;
      case Where::Candidate:
        p.answerer->on_local_candidate([finish](std::optional<IceCandidateInit> cand) {
          if (cand) finish();
        });
        break;
      case Where::Channel:
        p.answerer->on_data_channel([finish](std::shared_ptr<DataChannel>) { finish(); });
        break;
    }
    (void)p.negotiate();
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, 15s, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, tag);
    EXPECT_EQ(p.answerer->state(), PeerConnectionState::Closed);
  }
}

// Two loopback connections that never connect: `a` has made an offer and
// nothing else has happened yet.
class PeerConnectionOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    Configuration config;
    config.host_addresses = {"127.0.0.1"};
    auto made_a = api->create_peer_connection(config);
    auto made_b = api->create_peer_connection(config);
    ASSERT_TRUE(made_a && made_b);
    a = *made_a;
    b = *made_b;
    auto made_offer = a->create_offer();
    ASSERT_TRUE(made_offer);
    offer = *made_offer;
  }
  std::shared_ptr<Api> api = Api::create();
  std::shared_ptr<PeerConnection> a, b;
  SessionDescription offer;
};

// Remote candidates are outside input: each is refused or taken, never a crash,
// and nothing out of range reaches the ICE agent.
TEST_F(PeerConnectionOffer, RemoteCandidatesAreCheckedBeforeUse) {
  ASSERT_TRUE(b->set_remote_description(offer));
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  } cases[] = {
      {"host", "candidate:1 1 UDP 2130706431 127.0.0.1 40000 typ host", true},
      {"with a= prefix", "a=candidate:1 1 UDP 2130706431 127.0.0.1 40001 typ host", true},
      {"srflx with related address", "candidate:2 1 udp 1677729535 192.0.2.1 40002 typ srflx raddr 10.0.0.1 rport 9", true},
      {"libwebrtc form", "candidate:842163049 1 udp 1677729535 192.0.2.7 5555 typ srflx raddr 0.0.0.0 rport 0 "
                         "generation 0 ufrag EsAw network-id 1 network-cost 10", true},
      {"ipv6", "candidate:3 1 udp 2122260223 ::1 40003 typ host generation 0", true},
      {"tcp is skipped", "candidate:4 1 TCP 1 127.0.0.1 9 typ host tcptype active", true},
      {"only the prefix", "candidate:", false},
      {"foundation only", "candidate:1", false},
      {"no address", "candidate:1 1 UDP 1", false},
      {"no port", "candidate:1 1 UDP 1 127.0.0.1", false},
      {"no type", "candidate:1 1 UDP 1 127.0.0.1 9", false},
      {"typ without value", "candidate:1 1 UDP 1 127.0.0.1 9 typ", false},
      {"unknown type", "candidate:1 1 UDP 1 127.0.0.1 9 typ bogus", false},
      {"port above 65535", "candidate:1 1 UDP 1 127.0.0.1 99999 typ host", false},
      {"negative port", "candidate:1 1 UDP 1 127.0.0.1 -1 typ host", false},
      {"port not a number", "candidate:1 1 UDP 1 127.0.0.1 9x typ host", false},
      {"priority above 32 bits", "candidate:1 1 UDP 99999999999999999999 127.0.0.1 9 typ host", false},
      {"component zero", "candidate:1 0 UDP 1 127.0.0.1 9 typ host", false},
      {"bad address", "candidate:1 1 UDP 1 999.0.0.1 9 typ host", false},
      {"host name", "candidate:1 1 UDP 1 0a1b2c3d.local 9 typ host", false},
      {"raddr without value", "candidate:1 1 UDP 1 192.0.2.1 9 typ srflx raddr", false},
      {"long foundation", "candidate:" + std::string(10000, 'f') + " 1 UDP 1 127.0.0.1 9 typ host", false},
      {"NUL inside", std::string("candidate:1 1 UDP 1 127.0.0.1 9 typ host\0 junk", 46), false},
  };
  for (const auto& c : cases) {
    auto st = b->add_remote_candidate({c.text, "0", 0, std::nullopt});
    EXPECT_EQ(bool(st), c.taken) << c.name;
  }
}

// The selected pair is read from other threads (a channel-open handler of the
// session layer) while the connection may be closing under it.
TEST(PeerConnection, SelectedPairIsReadableWhileTheConnectionCloses) {
  for (int round = 0; round < 3; ++round) {
    Pair p;
    ASSERT_TRUE(p.offerer && p.answerer);
    ASSERT_TRUE(p.negotiate());
    ASSERT_TRUE(p.offerer_seen.wait_state(PeerConnectionState::Connected));
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread reader([&] {
      while (!stop.load()) {
        if (auto pair = p.offerer->selected_candidate_pair()) {
          EXPECT_FALSE(pair->relayed());
          EXPECT_TRUE(pair->local_address.starts_with("127.0.0.1:"));
          ++seen;
        }
      }
    });
    while (seen.load() == 0) std::this_thread::yield();
    p.offerer->close();
    EXPECT_FALSE(p.offerer->selected_candidate_pair()) << "closed";
    stop = true;
    reader.join();
  }
}

// The peer going away ends our side too: its channel reports close and the
// connection leaves the connected state, so a session waiting on either ends.
TEST(PeerConnection, PeerCloseEndsTheChannelAndTheConnection) {
  Pair p;
  ASSERT_TRUE(p.offerer && p.answerer);
  std::mutex m;
  std::condition_variable cv;
  bool channel_closed = false;
  OpenLatch remote_open;
  p.on_remote_channel = [&](const std::shared_ptr<DataChannel>& ch) {
    remote_open.attach(*ch);
    ch->on_close([&] {
      std::lock_guard l(m);
      channel_closed = true;
      cv.notify_all();
    });
  };
  auto created = p.offerer->create_data_channel("kovalin/1");
  ASSERT_TRUE(created);
  ASSERT_TRUE(p.negotiate());
  ASSERT_TRUE(remote_open.wait());
  p.offerer->close();
  std::unique_lock l(m);
  EXPECT_TRUE(cv.wait_for(l, 5s, [&] { return channel_closed; })) << "no close event on the peer's channel";
  l.unlock();
  EXPECT_TRUE(p.answerer_seen.wait_state(PeerConnectionState::Failed, 5s));
}

// A remote offer stuffed with candidates (as much as one signal can carry)
// is taken in bounded time and the connection still closes promptly.
TEST_F(PeerConnectionOffer, OfferWithThousandsOfCandidatesNeitherStallsNorHangsClose) {
  std::string sdp = offer.sdp;
  for (int i = 0; i < 2000; ++i)
    sdp += "a=candidate:" + std::to_string(i) + " 1 udp 2130706431 127.0.0.1 " + std::to_string(20000 + i) +
           " typ host\r\n";
  auto start = SteadyClock::now();
  ASSERT_TRUE(b->set_remote_description({SdpType::Offer, sdp}));
  auto answer = b->create_answer();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(b->set_local_description(*answer));
  std::this_thread::sleep_for(1s);  // connectivity checks run against all of them
  b->close();
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_EQ(b->state(), PeerConnectionState::Closed);
}

}  // namespace
}  // namespace kovalin::rtc
