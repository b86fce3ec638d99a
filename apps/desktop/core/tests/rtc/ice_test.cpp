/*
 * Checks ICE URL parsing, then runs IceTransport agents on loopback: gathering with unresolvable
 * servers, connecting directly and through a TURN relay, and refusing to send outside a
 * connection. Two Peer objects pass their candidates straight to each other, while their callbacks
 * store state and datagrams under a mutex and wake the waiting test thread. The relay test is
 * skipped when no TURN server binary is available.
 */
#include "rtc/ice_transport.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "rtc/event_loop.hpp"
#include "turn_server.hpp"

namespace kovalin::rtc {
namespace {

using namespace std::chrono_literals;

TEST(IceUrl, ParsesStunAndUdpTurnOnly) {
  // A missing port means 3478, and the brackets around an IPv6 address are not part of the host:
  // "turn:[::1]:3479?transport=udp" gives host ::1 and port 3479.
  struct Case {
    const char* url;
    bool ok;
    bool turn;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"stun:stun.example.org", true, false, "stun.example.org", 3478},
      {"stun:127.0.0.1:19302", true, false, "127.0.0.1", 19302},
      {"turn:[::1]:3479?transport=udp", true, true, "::1", 3479},
      {"turn:relay.example.org?transport=udp", true, true, "relay.example.org", 3478},
      {"turn:relay.example.org:3478?transport=tcp", false, false, "", 0},
      {"turns:relay.example.org", false, false, "", 0},
      {"http://example.org", false, false, "", 0},
      {"stun:", false, false, "", 0},
      {"stun:host:0", false, false, "", 0},
      {"stun:host:99999", false, false, "", 0},
      {"stun:host:", false, false, "", 0},
      {"stun:[::1", false, false, "", 0},
  };
  for (const auto& c : cases) {
    auto u = parse_ice_url(c.url);
    ASSERT_EQ(bool(u), c.ok) << c.url;
    // A refused URL has no value to inspect, so the host and port in its row are not compared.
    if (!u) continue;
    EXPECT_EQ(u->turn, c.turn) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
  }
}

// A server name that does not resolve (no DNS while the LAN works) costs only
// that server: the agent is still built and gathers its host candidates.
TEST(IceTransport, UnresolvableServerIsSkipped) {
  Configuration config;
  config.host_addresses = {"127.0.0.1"};
  // An empty label fails in the resolver itself, so no DNS query leaves the machine.
  config.ice_servers.push_back({{"stun:no..such-host:3478"}, "", ""});
  config.ice_servers.push_back({{"turn:no..such-relay:3478"}, "u", "p"});
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> candidates;
  bool done = false;
  IceTransport::Callbacks cb;
  // An empty optional marks the end of gathering, which is what the test waits for.
  cb.on_candidate = [&](std::optional<std::string> c) {
    std::lock_guard l(m);
    if (c) candidates.push_back(*c);
    else done = true;
    cv.notify_all();
  };
  auto t = IceTransport::create(config, true, std::make_shared<EventLoop>("ice-test"), cb);
  ASSERT_TRUE(t) << t.error().text();
  (*t)->gather();
  std::unique_lock l(m);
  ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return done; }));
  ASSERT_FALSE(candidates.empty());
  // Both servers fail to resolve, so a candidate of another type would mean that one of them had
  // been used.
  for (const auto& c : candidates) EXPECT_NE(c.find("typ host"), std::string::npos) << c;
  // The candidate callback takes this mutex, so holding it during close() would block a callback
  // that is still running.
  l.unlock();
  (*t)->close();
}

// Two agents on loopback, wired to each other's candidates by hand.
struct Peer {
  std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>("ice-peer");
  std::shared_ptr<IceTransport> ice;
  // Guards state and received, which the callbacks change and the test thread waits on.
  std::mutex m;
  std::condition_variable cv;
  IceTransport::State state = IceTransport::State::New;
  std::vector<std::vector<std::uint8_t>> received;
  // Set by connect() before gathering starts. While it is empty, candidates are dropped.
  std::function<void(std::string)> to_other;

  // The callbacks use the members below: stop them, and the loop they run on,
  // before any member goes.
  ~Peer() {
    if (ice) ice->close();
    ice.reset();
    loop.reset();
  }

  void create(bool controlling, Configuration config = {}) {
    // Replaces any addresses in the caller's configuration, so these agents stay on loopback.
    config.host_addresses = {"127.0.0.1"};
    IceTransport::Callbacks cb;
    cb.on_state = [this](IceTransport::State s) {
      std::lock_guard l(m);
      state = s;
      cv.notify_all();
    };
    cb.on_candidate = [this](std::optional<std::string> c) {
      if (c && to_other) to_other(*c);
    };
    auto r = IceTransport::create(config, controlling, loop, cb);
    ASSERT_TRUE(r) << r.error().text();
    ice = *r;
    ice->set_receiver([this](std::span<const std::uint8_t> p) {
      std::lock_guard l(m);
      // Copies the bytes, because a span does not own what it points to.
      received.emplace_back(p.begin(), p.end());
      cv.notify_all();
    });
  }
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = 10s) {
    // The predicate runs with m held: it may read state and received directly but must not lock m
    // again.
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return pred(*this); });
  }
};

// Wires the candidate callbacks and sets the credentials before either side gathers, so that no
// candidate is lost and each agent already knows its peer's credentials. The callbacks hold
// references to both peers, so both must outlive them. A failed ASSERT leaves only this function,
// which is why callers check HasFatalFailure() afterwards.
void connect(Peer& a, Peer& b) {
  a.to_other = [&](std::string c) { ASSERT_TRUE(b.ice->add_remote_candidate(c)); };
  b.to_other = [&](std::string c) { ASSERT_TRUE(a.ice->add_remote_candidate(c)); };
  a.ice->set_remote_credentials(b.ice->local_ufrag(), b.ice->local_pwd());
  b.ice->set_remote_credentials(a.ice->local_ufrag(), a.ice->local_pwd());
  a.ice->gather();
  b.ice->gather();
  auto connected = [](Peer& p) { return p.state == IceTransport::State::Connected; };
  ASSERT_TRUE(a.wait(connected));
  ASSERT_TRUE(b.wait(connected));
}

TEST(IceTransport, TwoAgentsConnectOnLoopbackAndCarryDatagrams) {
  Peer a, b;
  a.create(true);
  b.create(false);
  connect(a, b);
  if (HasFatalFailure()) return;

  auto pair = a.ice->selected_pair();
  ASSERT_TRUE(pair);
  EXPECT_FALSE(pair->relayed());
  EXPECT_EQ(pair->local, CandidateType::Host);
  EXPECT_TRUE(pair->remote_address.starts_with("127.0.0.1:"));

  // Datagrams arrive whole and in order on loopback; the receive time moves.
  auto before = b.ice->last_received();
  for (std::uint8_t i = 0; i < 50; ++i) {
    // Byte 0 is overwritten below, so the loop index survives from byte 1 onwards. The later check
    // reads it there: the datagram at position 7 must carry 7.
    std::vector<std::uint8_t> p(1000, i);
    p[0] = 23;  // a DTLS application-data record type, not STUN
    ASSERT_TRUE(a.ice->send(p));
  }
  ASSERT_TRUE(b.wait([](Peer& p) { return p.received.size() == 50; }));
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(b.received[i][1], i);
  EXPECT_GT(b.ice->last_received(), before);

  a.ice->close();
  b.ice->close();
  // A closed agent must refuse to send, even though it was connected before.
  EXPECT_FALSE(a.ice->send(std::vector<std::uint8_t>(10, 23)));
}

TEST(IceTransport, RelayOnlyPolicyConnectsThroughTurn) {
  // Without the relay binary the test is skipped, so a machine that lacks it does not report a
  // failure.
  if (!test::TurnServer::available()) GTEST_SKIP() << "no coturn at " << test::TurnServer::kBinary;
  test::TurnServer turn;
  ASSERT_TRUE(turn.running()) << turn.log();
  Configuration config;
  config.ice_servers.push_back({{turn.url()}, test::TurnServer::user(), test::TurnServer::password()});
  // Both agents could reach each other directly on loopback, so a relayed pair shows that the
  // policy was obeyed.
  config.ice_transport_policy = IceTransportPolicy::Relay;
  Peer a, b;
  a.create(true, config);
  b.create(false, config);
  connect(a, b);
  if (HasFatalFailure()) return;
  auto pair = a.ice->selected_pair();
  ASSERT_TRUE(pair);
  EXPECT_TRUE(pair->relayed());
  // The fill value also makes the first byte 23, so the datagram is not taken for STUN.
  std::vector<std::uint8_t> p(500, 23);
  ASSERT_TRUE(a.ice->send(p));
  ASSERT_TRUE(b.wait([](Peer& p) { return p.received.size() == 1; }));
}

TEST(IceTransport, SendBeforeConnectedIsRefused) {
  Peer a;
  a.create(true);
  EXPECT_FALSE(a.ice->send(std::vector<std::uint8_t>(10, 23)));
  // No pair may be reported before the connectivity checks have chosen one.
  EXPECT_FALSE(a.ice->selected_pair());
}

}  // namespace
}  // namespace kovalin::rtc
