// Our responder and browser on real sockets, in a namespace of the test's
// own: two instances sharing port 5353, and python3-zeroconf both ways.
#include "lan/mdns.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "lan/lan_net.hpp"

namespace kovalin::lan {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// The instance labels in these tests carry the first 12 characters of the id, here `0123456789ab`;
// the peers published by zeroconf and Avahi follow the same pattern.
const char* kId = "0123456789abcdef0123456789abcdef";

// The port is the only part that varies. Each test publishes a different one, so a result can be
// matched to the test that caused it.
ServiceAdvert advert(std::uint16_t port) {
  return {"kovalin-0123456789ab", std::string(kServiceType), "kovalin-0123456789ab.local.", port,
          {{"v", "1"}, {"id", kId}, {"name", "Laptop"}, {"type", "desktop"}, {"os", "Linux"}}};
}

// Runs the sockets on a thread of its own while the test thread polls the event queue. The order
// of the members matters: the thread starts in its initializer, so `io` and `work` must exist by
// then, or `run` would find nothing to do and return.
struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  // `stop` makes `run` return even with socket operations pending. The join has to finish before
  // `io` is destroyed, as the thread is still inside it.
  ~Loop() {
    work.reset();
    io.stop();
    thread.join();
  }
  // The next event, or nothing after `limit`.
  std::optional<BrowseEvent> next(engine::QueueReceiver<BrowseEvent>& rx, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = rx.try_recv();
      if (r) return std::move(*r);
      if (r.error().kind == engine::RecvError::closed) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  // The next event of kind T, skipping others (updates of a resolution).
  template <class T>
  std::optional<T> next_of(engine::QueueReceiver<BrowseEvent>& rx, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto e = next(rx, left);
      if (!e) return std::nullopt;
      if (auto* t = std::get_if<T>(&*e)) return *t;
    }
  }
};

// The `DISABLED_` prefix keeps gtest from running this in a plain run; `InANamespace` at the end
// starts it by name.
TEST(Mdns, DISABLED_InsideTwoInstancesShareThePort) {
  KOVALIN_LAN_INSIDE();
  test::make_link();
  Loop loop;
  auto a = Mdns::start(loop.io.get_executor());
  auto b = Mdns::start(loop.io.get_executor());
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  // The browser is started before the other instance publishes, so it is already there when the
  // announcement goes out.
  b->mdns->browse(std::string(kServiceType));
  a->mdns->publish(advert(4242));

  auto e = loop.next(b->events, 5s);
  ASSERT_TRUE(e);
  const auto& r = std::get<ResolvedService>(*e);
  EXPECT_EQ(dns::first_label(r.full_name), "kovalin-0123456789ab");
  EXPECT_TRUE(dns::same_name(r.host, "kovalin-0123456789ab.local."));
  EXPECT_EQ(r.port, 4242);
  EXPECT_EQ(r.txt.at("id"), kId);
  EXPECT_EQ(r.txt.at("v"), "1");
  EXPECT_FALSE(r.ipv4.empty());

  a->mdns->stop();
  // Stopping the publisher must reach the browser as a removal. Further updates of the resolved
  // service may still be queued ahead of it, hence `next_of`.
  EXPECT_TRUE(loop.next_of<RemovedService>(b->events, 5s));
  b->mdns->stop();
  EXPECT_FALSE(loop.next(b->events, 100ms)) << "the queue closes with the browser";
}

TEST(Mdns, DISABLED_InsideZeroconfSeesUsAndTheGoodbye) {
  KOVALIN_LAN_INSIDE();
  if (!test::have_zeroconf()) GTEST_SKIP() << "needs python3-zeroconf";
  test::make_link();
  Loop loop;
  test::ZeroconfPeer peer;
  ASSERT_TRUE(peer.running());
  peer.send({{"op", "browse"}, {"type", kServiceType}});
  // Waits until the peer reports that it is browsing. Publishing before that would leave it open
  // whether zeroconf saw the announcement or had to ask for the service.
  ASSERT_TRUE(peer.wait("browsing", 10s));
  auto a = Mdns::start(loop.io.get_executor());
  ASSERT_TRUE(a);
  a->mdns->publish(advert(4243));
  auto added = peer.wait("added", 10s);
  // An assert, not an expect: the checks below dereference `added`.
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["name"], "kovalin-0123456789ab._kovalin._tcp.local.");
  EXPECT_EQ((*added)["server"], "kovalin-0123456789ab.local.");
  EXPECT_EQ((*added)["port"], 4243);
  EXPECT_EQ((*added)["txt"]["id"], kId);
  EXPECT_EQ((*added)["txt"]["os"], "Linux");
  EXPECT_FALSE((*added)["addresses"].empty());
  // `stop` has to send the goodbye before it shuts down, since that is what makes zeroconf report
  // the service as removed.
  a->mdns->stop();
  EXPECT_TRUE(peer.wait("removed", 10s)) << "zeroconf missed the goodbye";
}

TEST(Mdns, DISABLED_InsideWeResolveWhatZeroconfPublishes) {
  KOVALIN_LAN_INSIDE();
  if (!test::have_zeroconf()) GTEST_SKIP() << "needs python3-zeroconf";
  test::make_link();
  Loop loop;
  auto b = Mdns::start(loop.io.get_executor());
  ASSERT_TRUE(b);
  b->mdns->browse(std::string(kServiceType));
  test::ZeroconfPeer peer;
  peer.send({{"op", "publish"},
             {"name", "kovalin-fedcba987654._kovalin._tcp.local."},
             {"type", kServiceType},
             {"server", "kovalin-fedcba987654.local."},
             {"port", 5000},
             {"addresses", {"10.77.0.1"}},
             {"txt", {{"v", "1"}, {"id", "fedcba9876543210fedcba9876543210"}}}});
  ASSERT_TRUE(peer.wait("published", 15s));
  auto e = loop.next(b->events, 10s);
  ASSERT_TRUE(e);
  const auto& r = std::get<ResolvedService>(*e);
  EXPECT_EQ(r.port, 5000);
  // Compared as a whole list: the peer announces exactly this one address, so an extra one would
  // be an error too.
  EXPECT_EQ(r.ipv4, std::vector<Ipv4>{asio::ip::make_address_v4("10.77.0.1")});
  EXPECT_EQ(r.txt.at("id"), "fedcba9876543210fedcba9876543210");
  // The peer process stays alive and withdraws only the service, so the removal comes from its
  // goodbye and our handling of it.
  peer.send({{"op", "unpublish"}});
  EXPECT_TRUE(loop.next_of<RemovedService>(b->events, 10s));
  b->mdns->stop();
}

TEST(Mdns, DISABLED_InsideAvahiSeesUsWeSeeAvahiBesideItsDaemon) {
  KOVALIN_LAN_INSIDE();
  test::make_link();
  test::Avahi avahi;
  // Skips with Avahi's own reason when the daemon can't be used here, so such a machine doesn't
  // count as a failure.
  if (!avahi.ok()) GTEST_SKIP() << avahi.why();
  Loop loop;
  // Ours binds 5353 beside the running daemon.
  auto a = Mdns::start(loop.io.get_executor());
  ASSERT_TRUE(a) << a.error().text();
  a->mdns->browse(std::string(kServiceType));
  // `-r` resolves each service and `-p` prints lines with fields split by semicolons: `=` starts a
  // resolved service and `-` a removed one. The waits below look for such lines in the log.
  test::Daemon browse({"/usr/bin/avahi-browse", "-rp", "_kovalin._tcp"}, (avahi.dir() / "browse.log").string());
  a->mdns->publish(advert(4244));
  ASSERT_TRUE(browse.wait_for("=;v0;IPv4;kovalin-0123456789ab;_kovalin._tcp;local;kovalin-0123456789ab.local;", 15s))
      << browse.output();
  const std::string out = browse.output();
  // The semicolons on both sides tie the match to a whole field, so 4244 inside a longer number
  // doesn't count. The TXT entries are matched with their quotes for the same reason.
  EXPECT_NE(out.find(";4244;"), std::string::npos) << out;
  EXPECT_NE(out.find("\"id=" + std::string(kId) + "\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"v=1\""), std::string::npos) << out;

  // What avahi-publish announces, we resolve.
  test::Daemon publish({"/usr/bin/avahi-publish", "-s", "kovalin-aaaabbbbcccc", "_kovalin._tcp", "5002", "v=1",
                        "id=aaaabbbbccccddddaaaabbbbccccdddd"},
                       (avahi.dir() / "publish.log").string());
  std::optional<ResolvedService> theirs;
  // This instance publishes and browses the same type, so its own advert may be resolved first.
  // Events are taken until the one with Avahi's label turns up.
  for (auto deadline = std::chrono::steady_clock::now() + 15s; !theirs && std::chrono::steady_clock::now() < deadline;) {
    auto r = loop.next_of<ResolvedService>(a->events, 15s);
    if (r && dns::first_label(r->full_name) == "kovalin-aaaabbbbcccc") theirs = r;
  }
  ASSERT_TRUE(theirs) << publish.output();
  EXPECT_EQ(theirs->port, 5002);
  EXPECT_EQ(theirs->txt.at("id"), "aaaabbbbccccddddaaaabbbbccccdddd");
  // Searched for instead of compared as a whole, since the daemon chooses which addresses it
  // announces and may add others.
  EXPECT_NE(std::find(theirs->ipv4.begin(), theirs->ipv4.end(), asio::ip::make_address_v4("10.77.0.1")),
            theirs->ipv4.end());

  a->mdns->stop();
  EXPECT_TRUE(browse.wait_for("-;v0;IPv4;kovalin-0123456789ab;_kovalin._tcp;local", 10s)) << browse.output();
}

// The filter picks up the tests above by their `DISABLED_Inside` prefix, so a new test for the
// namespace needs the same prefix to be run.
TEST(Mdns, InANamespace) { test::run_in_namespace("mdns", "Mdns.DISABLED_Inside*", 4); }

}  // namespace
}  // namespace kovalin::lan
