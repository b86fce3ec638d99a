// Two engines with their tasks and the real LAN service, sharing port 5353
// inside a namespace of the test's own: they find each other, link without
// a server, and follow the settings that restart the service.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <future>
#include <thread>

#include "common/temp_dir.hpp"
#include "identity/signed_envelope.hpp"
#include "lan/engine_hooks.hpp"
#include "lan/lan_net.hpp"
#include "lan/link.hpp"
#include "lan/mdns.hpp"
#include "lan/service.hpp"

namespace kovalin::lan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Calls pred about every 20 ms until the limit has passed. The extra call after the loop catches a
// change that came during the last sleep, and means pred runs at least once even with a limit of
// zero. The predicates run on the test's thread, so whatever they read must be readable while the
// engines work.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// A thin handle on a shared engine. A default-built Host holds a null engine, so make() must fill
// it before sees() or id() is called. sees() returns a copy of the entry, which stays usable after
// the callback on the nearby map has ended.
struct Host {
  std::shared_ptr<engine::Engine> engine;
  std::optional<engine::NearbyPeer> sees(const std::string& id) const {
    return engine->nearby().with([&](const auto& m) -> std::optional<engine::NearbyPeer> {
      auto it = m.find(id);
      if (it == m.end()) return std::nullopt;
      return it->second;
    });
  }
  std::string id() const { return engine->identity().id; }
};

class LanServiceNet : public ::testing::Test {
 protected:
  // The engines were created with a reference to the runtime, so they are released before it. The
  // temporary directory is declared first and therefore goes last, after the engines that keep
  // their data there.
  ~LanServiceNet() override {
    a.engine.reset();
    b.engine.reset();
    runtime.reset();
  }
  // The tag keeps two hosts in one process apart: "a" gives the data directory a, the receive
  // directory a-in and the name "Host a". install_lan has to fill deps before create, since deps
  // is moved into that call. A failure throws because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  Host make(const std::string& tag, std::string os) {
    engine::EngineConfig config;
    config.data_dir = dir.path() / tag;
    config.default_receive_dir = dir.path() / (tag + "-in");
    config.default_device_name = "Host " + tag;
    config.os = std::move(os);
    engine::EngineDeps deps;
    install_lan(deps);
    auto made = engine::Engine::create(config, *runtime, std::move(deps));
    if (!made) throw std::runtime_error(made.error().text());
    return {*made};
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    // The coroutine runs on a strand of the runtime while the test's thread blocks on the future,
    // so run() must be called from outside the runtime's own threads. An exception thrown in the
    // coroutine comes out of f.get(), and the 20 s limit turns a hang into a failed test.
    auto f = asio::co_spawn(asio::make_strand(runtime->executor()), std::move(task), asio::use_future);
    if (f.wait_for(20s) != std::future_status::ready) throw std::runtime_error("task did not finish");
    return f.get();
  }

  kovalin::testing::TempDir dir{"kovalin-lan-net"};
  std::unique_ptr<engine::Runtime> runtime = std::make_unique<engine::Runtime>(4, 8);
  Host a, b;
};

// The DISABLED_ prefix keeps this test out of a normal run; the outer test at the end selects it
// by its filter.
TEST_F(LanServiceNet, DISABLED_InsideTwoEnginesFindEachOtherAndLink) {
  KOVALIN_LAN_INSIDE();
  test::make_link();
  const auto t0 = std::chrono::steady_clock::now();
  a = make("a", "Linux");
  b = make("b", "Plan 9");
  // Waiting for both services to be on first tells a failed start from a failed discovery, which
  // has its own longer limit below.
  ASSERT_TRUE(eventually([&] { return a.engine->lan_status() == model::LanStatus::on && b.engine->lan_status() == model::LanStatus::on; }, 5s));
  ASSERT_TRUE(eventually([&] { return a.sees(b.id()) && b.sees(a.id()); }, 10s));
  // The time is printed for information; the test's bound on discovery is the 10 s wait above.
  std::printf("discovery took %lld ms from the engines' start\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()));
  auto seen = b.sees(a.id());
  EXPECT_EQ(seen->name, "Host a");
  EXPECT_EQ(seen->type, "desktop");
  EXPECT_EQ(seen->os, "Linux");
  EXPECT_EQ(a.sees(b.id())->os, "Plan 9");
  ASSERT_FALSE(seen->addresses.empty());
  const auto first_port = seen->addresses.front().substr(seen->addresses.front().rfind(':'));

  // Paired, B's signal reaches A over a LAN link: no server anywhere.
  a.engine->trust_device(b.engine->self_info(), "sas");
  // Trust is set directly on both engines, each with the other's self_info, so the link below
  // needs no pairing exchange first.
  b.engine->trust_device(a.engine->self_info(), "sas");
  auto link = run(lan_route_to_peer(b.engine, a.id()));
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->push(lan_signal_text(
      *identity::sign_envelope(b.engine->identity(), a.id(), "-", "poke", {{"id", "none"}}))));
  // A successful push speaks for B's side alone. B's id among A's routes shows that the link has
  // also taken effect at A.
  EXPECT_TRUE(eventually([&] { return a.engine->lan_routes().with([&](auto& m) { return m.contains(b.id()); }); }, 5s));

  // A theme change restarts nothing: same port.
  ASSERT_TRUE(a.engine->update_settings({{"theme", "dark"}}));
  // An ignored setting leaves no change to poll for, so a fixed pause gives an unwanted restart
  // time to show itself.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(b.sees(a.id()));
  EXPECT_TRUE(b.sees(a.id())->addresses.front().ends_with(first_port));
  // A new name re-registers under a new listening port.
  ASSERT_TRUE(a.engine->update_settings({{"deviceName", "Renamed"}}));
  // Name and port are checked on one copy of the entry, so both must have changed in the same
  // advertisement. A mere change of name under the old port would keep this waiting until it
  // fails.
  EXPECT_TRUE(eventually(
      [&] {
        auto p = b.sees(a.id());
        return p && p->name == "Renamed" && !p->addresses.front().ends_with(first_port);
      },
      10s));
  // Not visible: A is gone from B's list (its goodbye), yet A still sees B.
  ASSERT_TRUE(a.engine->update_settings({{"visible", false}}));
  EXPECT_TRUE(eventually([&] { return !b.sees(a.id()); }, 10s));
  // Polled, not checked once, because A may have to find B again after the change of setting.
  EXPECT_TRUE(eventually([&] { return a.sees(b.id()).has_value(); }, 10s));
  EXPECT_EQ(a.engine->lan_status(), model::LanStatus::on);
  // Discovery off: status "off", nothing nearby.
  ASSERT_TRUE(a.engine->update_settings({{"lanDiscovery", false}}));
  // Both conditions have to hold in the same poll: the status alone could change while B is still
  // listed.
  EXPECT_TRUE(eventually([&] { return a.engine->lan_status() == model::LanStatus::off && !a.sees(b.id()); }, 5s));
}

TEST_F(LanServiceNet, DISABLED_InsideZeroconfCraftedServices) {
  KOVALIN_LAN_INSIDE();
  if (!test::have_zeroconf()) GTEST_SKIP() << "needs python3-zeroconf";
  test::make_link();
  a = make("a", "Linux");
  test::ZeroconfPeer peer;
  const struct {
    const char* instance;
    nlohmann::json txt;
    std::vector<std::string> addresses;
    // Empty when A must refuse the advertisement. The refused ones differ from the good one in a
    // single respect: an id of 31 characters, an id with a g in it, or version 2.
    std::optional<std::string> id;  // in A's nearby map afterwards
  } cases[] = {
      {"good", {{"v", "1"}, {"id", "11112222333344445555666677778888"}}, {"10.77.0.2"}, "11112222333344445555666677778888"},
      {"upper", {{"v", "1"}, {"id", "AAAA2222333344445555666677778888"}, {"type", "ph\u0001one"}}, {"10.77.0.2"},
       "AAAA2222333344445555666677778888"},
      {"short", {{"v", "1"}, {"id", "1111222233334444555566667777888"}}, {"10.77.0.2"}, std::nullopt},
      {"hex-g", {{"v", "1"}, {"id", "g1112222333344445555666677778888"}}, {"10.77.0.2"}, std::nullopt},
      {"v2", {{"v", "2"}, {"id", "22223333444455556666777788889999"}}, {"10.77.0.2"}, std::nullopt},
      {"loopback", {{"v", "1"}, {"id", "33334444555566667777888899990000"}}, {"127.0.0.1"},
       "33334444555566667777888899990000"},
  };
  for (const auto& c : cases) {
    peer.send({{"op", "publish"},
               {"name", std::string("kovalin-") + c.instance + "._kovalin._tcp.local."},
               {"type", kServiceType},
               {"server", std::string("h-") + c.instance + ".local."},
               {"port", 6000},
               {"addresses", c.addresses},
               {"txt", c.txt}});
    // This waits for the publisher's own confirmation, not for A, so the services go out one after
    // another in the order of the table.
    ASSERT_TRUE(peer.wait("published", 15s)) << c.instance;
  }
  Host ha{a.engine};
  // The first and the last entry of the table are awaited. Once the last has arrived, the refused
  // ones in between were published earlier still.
  ASSERT_TRUE(eventually(
      [&] { return ha.sees("11112222333344445555666677778888") && ha.sees("33334444555566667777888899990000"); },
      10s));
  std::this_thread::sleep_for(1s);  // the rest had their chance
  for (const auto& c : cases) EXPECT_EQ(ha.sees(c.id.value_or(std::string(32, 'x'))).has_value(), c.id.has_value()) << c.instance;
  auto upper = ha.sees("AAAA2222333344445555666677778888");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->name, "KOVALIN");
  EXPECT_EQ(upper->os, "?");
  EXPECT_EQ(upper->type, "phone");
  EXPECT_EQ(ha.sees("33334444555566667777888899990000")->addresses, std::vector<std::string>{"127.0.0.1:6000"});
  peer.send({{"op", "unpublish"}});
  // The request names no service, and the map must become completely empty, so the entry with the
  // loopback address has to go like the others.
  EXPECT_TRUE(eventually([&] { return a.engine->nearby().with([](auto& m) { return m.empty(); }); }, 10s));
}

TEST_F(LanServiceNet, DISABLED_InsideTheThirtyThirdHandshakeIsRefusedUntilOneEnds) {
  KOVALIN_LAN_INSIDE();
  test::make_link();
  a = make("a", "Linux");
  // A browser of the test's own learns A's listening port.
  asio::io_context io;
  // The browser lives on the test's own io_context, which makes progress only inside run_for
  // below; without those calls no event would arrive.
  auto browser = Mdns::start(io.get_executor());
  ASSERT_TRUE(browser);
  browser->mdns->browse(std::string(kServiceType));
  std::optional<std::uint16_t> port;
  // Each turn runs the loop for 50 ms and then takes at most one event. The first resolved service
  // is taken as A's, since A is the one engine this test starts.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !port && std::chrono::steady_clock::now() < deadline;) {
    io.run_for(50ms);
    if (auto e = browser->events.try_recv(); e && std::holds_alternative<ResolvedService>(*e))
      port = std::get<ResolvedService>(*e).port;
  }
  browser->mdns->stop();
  ASSERT_TRUE(port);
  const asio::ip::tcp::endpoint at(asio::ip::make_address("10.77.0.1"), *port);

  // Closed at once, nothing sent: EOF within a short wait.
  auto closed_at_once = [&](asio::ip::tcp::socket& s) {
    // Non-blocking reads are needed to tell open from closed: would_block means still open, while
    // any other error, such as EOF or a reset, counts as closed. After 50 tries 10 ms apart, about
    // half a second, the connection is taken as kept.
    s.non_blocking(true);
    std::array<char, 8> buf;
    for (int i = 0; i < 50; ++i) {
      boost::system::error_code ec;
      s.read_some(asio::buffer(buf), ec);
      if (ec && ec != asio::error::would_block) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  // 32 connections that never finish their handshake hold every slot.
  std::vector<asio::ip::tcp::socket> held;
  // The sockets stay in the vector because destroying one would close it and give its slot back.
  for (int i = 0; i < kMaxInboundConnections; ++i) {
    held.emplace_back(io);
    held.back().connect(at);
  }
  // connect() returns once the kernel has completed the TCP handshake, which can be before the
  // service accepts. Without the pause the extra connection might be judged before the 32 are
  // counted.
  std::this_thread::sleep_for(200ms);  // all accepted
  asio::ip::tcp::socket extra(io);
  extra.connect(at);
  EXPECT_TRUE(closed_at_once(extra)) << "the 33rd was kept";
  held.front().close();  // its handshake fails: a slot frees
  std::this_thread::sleep_for(200ms);
  asio::ip::tcp::socket next(io);
  next.connect(at);
  EXPECT_FALSE(closed_at_once(next)) << "a freed slot admits the next";
}

// The filter matches the three DISABLED_Inside tests above. A new test for the namespace needs the
// same prefix to be picked up here.
TEST(LanServiceNetOuter, InANamespace) {
  test::run_in_namespace("lansvc", "LanServiceNet.DISABLED_Inside*", 3);
}

}  // namespace
}  // namespace kovalin::lan
