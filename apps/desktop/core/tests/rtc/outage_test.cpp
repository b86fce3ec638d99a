// A total outage after the channel opened: "disconnected" after the
// disconnected timeout and "failed" after the failed timeout, measured from the
// moment every UDP packet starts being dropped. The drop rule lives in a
// network namespace this test creates, so nothing outside it is touched: the
// outer test re-runs this executable inside the namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "netns.hpp"
#include "pc_pair.hpp"

namespace kovalin::rtc {
namespace {

using namespace test;

TEST(RtcOutage, DisconnectedThenFailedOnTheClockWhenAllUdpIsDropped) {
  if (::access("/usr/sbin/nft", X_OK) != 0) GTEST_SKIP() << "needs nft (nftables)";
  run_in_namespace("rtc-outage", "RtcOutage.DISABLED_InsideNamespace", 1);
}

// Small messages both ways every 100 ms, as a transfer in progress would
// keep the link busy, so the silence starts at the cut.
struct Ticker {
  std::atomic<bool> stop{false};
  std::thread thread;
  Ticker(std::shared_ptr<DataChannel> a, std::shared_ptr<DataChannel> b)
      : thread([this, a, b] {
          while (!stop) {
            (void)a->send(std::string_view("tick"));
            (void)b->send(std::string_view("tock"));
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~Ticker() {
    stop = true;
    thread.join();
  }
};

void drop_udp(bool on) {
  if (on) {
    ASSERT_EQ(run("nft add table inet kovalin_outage"), 0);
    ASSERT_EQ(run("nft add chain inet kovalin_outage out '{ type filter hook output priority 0; policy accept; }'"), 0);
    ASSERT_EQ(run("nft add rule inet kovalin_outage out meta l4proto udp drop"), 0);
  } else {
    ASSERT_EQ(run("nft delete table inet kovalin_outage"), 0);
  }
}

long ms_since(SteadyClock::time_point from, SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - from).count();
}

// The last state change to `s` after `from`, waiting up to `limit` for it.
std::optional<SteadyClock::time_point> wait_for_state_after(Observed& o, PeerConnectionState s,
                                                            SteadyClock::time_point from,
                                                            std::chrono::milliseconds limit) {
  std::optional<SteadyClock::time_point> at;
  o.wait(
      [&](Observed& seen) {
        for (auto& [st, t] : seen.states)
          if (st == s && t >= from) at = t;
        return at.has_value();
      },
      limit);
  return at;
}

TEST(RtcOutage, DISABLED_InsideNamespace) {
  if (!inside_namespace()) GTEST_SKIP() << "runs only inside the outage namespace";
  Pair p;  // the real settings: 6 s disconnected, 12 s failed, 2 s keep-alive
  ASSERT_TRUE(p.offerer && p.answerer);
  auto created = p.offerer->create_data_channel("kovalin/1");
  ASSERT_TRUE(created);
  auto local = *created;
  OpenLatch open;
  open.attach(*local);
  ASSERT_TRUE(p.negotiate());
  ASSERT_TRUE(open.wait());
  ASSERT_TRUE(p.answerer_seen.wait([](Observed& o) { return !o.channels.empty(); }));
  auto remote = p.answerer_seen.channels[0];
  Ticker ticker(local, remote);
  std::this_thread::sleep_for(500ms);

  // A short outage: disconnected on time, connected again once packets flow.
  drop_udp(true);
  auto cut = SteadyClock::now();
  for (auto* seen : {&p.offerer_seen, &p.answerer_seen}) {
    auto at = wait_for_state_after(*seen, PeerConnectionState::Disconnected, cut, 9s);
    ASSERT_TRUE(at) << "never disconnected";
    EXPECT_NEAR(ms_since(cut, *at), 6000, 1000);
  }
  drop_udp(false);
  auto healed = SteadyClock::now();
  for (auto* seen : {&p.offerer_seen, &p.answerer_seen})
    EXPECT_TRUE(wait_for_state_after(*seen, PeerConnectionState::Connected, healed, 5s)) << "did not recover";
  std::this_thread::sleep_for(500ms);

  // A lasting one: disconnected at 6 s, failed at 12 s.
  drop_udp(true);
  cut = SteadyClock::now();
  for (auto* seen : {&p.offerer_seen, &p.answerer_seen}) {
    auto disconnected = wait_for_state_after(*seen, PeerConnectionState::Disconnected, cut, 9s);
    auto failed = wait_for_state_after(*seen, PeerConnectionState::Failed, cut, 15s);
    ASSERT_TRUE(disconnected && failed);
    EXPECT_NEAR(ms_since(cut, *disconnected), 6000, 1000);
    EXPECT_NEAR(ms_since(cut, *failed), 12000, 1000);
  }
  auto start = SteadyClock::now();
  p.offerer->close();
  p.answerer->close();
  EXPECT_LT(SteadyClock::now() - start, 2s) << "close hung";
  drop_udp(false);
}

}  // namespace
}  // namespace kovalin::rtc
