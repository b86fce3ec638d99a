// The LAN service's decisions without a network: which resolutions enter the
// nearby map and what they raise, and the admission of inbound connections
// on a fake clock.
#include "lan/service.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/engine_fixture.hpp"

namespace kovalin::lan {
namespace {

using namespace std::chrono_literals;
using engine::EngineEvent;
using engine::Notice;

// A valid id: 32 hexadecimal digits. Its first 12 characters reappear in the service name that
// service() builds.
const std::string kPeer = "0123456789abcdef0123456789abcdef";

Ipv4 ip(const char* s) { return boost::asio::ip::make_address_v4(s); }

// Builds a resolution as the browser would deliver it, with port 4100 throughout. The braces
// matter: their elements are evaluated left to right, so the id is read from txt before txt is
// moved into the result.
ResolvedService service(std::map<std::string, std::string> txt, std::vector<Ipv4> v4 = {ip("10.0.0.9")},
                        bool v6 = false) {
  return {"kovalin-" + txt["id"].substr(0, std::min<std::size_t>(12, txt["id"].size())) + "._kovalin._tcp.local.",
          "host.local.", 4100, std::move(txt), std::move(v4), v6};
}
// Valid in every field, so a test that changes one entry knows what caused the outcome.
std::map<std::string, std::string> txt(std::string id = kPeer) {
  return {{"v", "1"}, {"id", std::move(id)}, {"name", "Laptop"}, {"type", "desktop"}, {"os", "Linux"}};
}

class LanServiceTest : public engine::testing::EngineTest {
 protected:
  // Fresh for each test but shared by the handle_resolved calls within one, so what the service
  // remembers between resolutions carries over.
  LanServiceState state;
  // Takes what is already queued and returns without waiting, so it suits calls like
  // handle_resolved whose events are checked right after they return.
  std::vector<EngineEvent> drain(engine::Broadcast<EngineEvent>::Receiver& rx) {
    std::vector<EngineEvent> out;
    for (auto e = rx.try_recv(); e; e = rx.try_recv()) out.push_back(*e);
    return out;
  }
  std::optional<engine::NearbyPeer> nearby(const std::string& id) {
    return engine().nearby().with([&](const NearbyMap& m) -> std::optional<engine::NearbyPeer> {
      auto it = m.find(id);
      if (it == m.end()) return std::nullopt;
      return it->second;
    });
  }
};

TEST_F(LanServiceTest, TakesOnlyValidAdvertisements) {
  auto& e = engine();
  // Sets the key when a value is given and erases it otherwise. The map is taken by value, so each
  // case starts from its own copy.
  auto with = [](std::map<std::string, std::string> t, const std::string& k, std::optional<std::string> v) {
    if (v) t[k] = *v;
    else t.erase(k);
    return t;
  };
  // An id in upper case is valid and is stored as it was sent: the case below looks it up under
  // this same spelling, not under a lower-case one.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const struct {
    const char* name;
    ResolvedService s;
    std::optional<std::string> id;  // the id that must be in the map afterwards, if any
  } cases[] = {
      {"plain", service(txt()), kPeer},
      {"upper-case id", service(txt(upper)), upper},
      {"31 characters", service(txt(kPeer.substr(1))), std::nullopt},
      {"33 characters", service(txt(kPeer + "a")), std::nullopt},
      {"a g", service(txt("g" + kPeer.substr(1))), std::nullopt},
      {"own id", service(txt(e.identity().id)), std::nullopt},
      {"no id", service(with(txt(), "id", std::nullopt)), std::nullopt},
      {"v missing", service(with(txt(), "v", std::nullopt)), std::nullopt},
      {"v 2", service(with(txt(), "v", "2")), std::nullopt},
      {"v 1.0", service(with(txt(), "v", "1.0")), std::nullopt},
      {"IPv6 only", service(txt(), {}, true), std::nullopt},
      {"loopback only", service(txt(), {ip("127.0.0.1")}), kPeer},
  };
  for (const auto& c : cases) {
    // Emptied before each case so that the size below speaks for this case alone. The service
    // state is not reset and runs through the whole table.
    e.nearby().with([](NearbyMap& m) { m.clear(); });
    handle_resolved(e, state, c.s);
    const auto size = e.nearby().with([](const NearbyMap& m) { return m.size(); });
    // The check is on the size of the whole map, so a refused advertisement stored under some
    // altered key would be noticed too.
    if (!c.id) {
      EXPECT_EQ(size, 0u) << c.name;
      continue;
    }
    ASSERT_EQ(size, 1u) << c.name;
    EXPECT_TRUE(nearby(*c.id)) << c.name;
  }
}

TEST_F(LanServiceTest, CleansTextsAndOrdersLoopbackLast) {
  auto& e = engine();
  auto t = txt();
  t["name"] = " \u200B ";
  t.erase("os");
  t["type"] = "desk\u0007top\u202E";
  handle_resolved(e, state, service(t, {ip("127.0.0.1"), ip("10.0.0.9"), ip("127.0.0.2"), ip("192.168.1.4")}));
  auto p = nearby(kPeer);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "KOVALIN");
  EXPECT_EQ(p->os, "?");
  EXPECT_EQ(p->type, "desktop");
  EXPECT_EQ(p->addresses,
            (std::vector<std::string>{"10.0.0.9:4100", "192.168.1.4:4100", "127.0.0.1:4100", "127.0.0.2:4100"}));
  // A removal carries a service name and no id, so this stored name is what ties it to the entry.
  EXPECT_EQ(p->service, "kovalin-0123456789ab._kovalin._tcp.local.");

  t["type"] = std::string("\xff\xfe", 2);  // not UTF-8
  // The same id resolves again and replaces the entry. Bytes that are not UTF-8 cost the
  // advertisement its type, not its place in the map.
  handle_resolved(e, state, service(t));
  EXPECT_EQ(nearby(kPeer)->type, "");

  handle_removed(e, {"KOVALIN-0123456789AB._kovalin._tcp.local."});  // names compare without case
  EXPECT_FALSE(nearby(kPeer));
}

TEST_F(LanServiceTest, AnnouncesAnUntrustedDeviceOnceAndTouchesATrustedOneEveryTime) {
  auto& e = engine();
  auto rx = e.subscribe();
  // The entry is removed after each resolution, yet one notice is expected in three rounds. The
  // memory of having announced a device must therefore outlive its entry in the nearby map.
  for (int i = 0; i < 3; ++i) {
    handle_resolved(e, state, service(txt()));
    handle_removed(e, {service(txt()).full_name});
  }
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<Notice>(events[0].value), (Notice{"newDevice", "Laptop", ""}));

  const std::string trusted(32, 'c');
  // Trusting a device may raise events of its own; they are drained here so that the last check
  // sees just what the resolutions raise.
  e.trust_device({trusted, "pk", "Phone", "phone", "Android"}, "sas");
  (void)drain(rx);
  // Moving the clock first makes the time of this sighting differ from the time of trusting, so a
  // last_seen that was not updated would show.
  clock_->advance(5000);
  handle_resolved(e, state, service(txt(trusted)));
  const auto first = e.trusted_devices().at(trusted).last_seen;
  EXPECT_EQ(first, clock_->wall_millis());
  clock_->advance(5000);
  handle_resolved(e, state, service(txt(trusted)));
  // The second sighting comes 5 s after the first and must be recorded as well, so updates are not
  // skipped for coming close together.
  EXPECT_EQ(e.trusted_devices().at(trusted).last_seen, first + 5000);
  EXPECT_TRUE(drain(rx).empty());
}

TEST_F(LanServiceTest, HoldsAtMost200Devices) {
  auto& e = engine();
  auto id = [](int i) {
    std::string s = fmt::format("{:032x}", i + 1);
    return s;
  };
  // Indices 0 to 200 make 201 different ids, the last ending in c9 (201 in hexadecimal). The
  // newcomer is turned away at the limit; no earlier device is dropped for it.
  for (int i = 0; i < 201; ++i) handle_resolved(e, state, service(txt(id(i))));
  EXPECT_EQ(e.nearby().with([](const NearbyMap& m) { return m.size(); }), 200u);
  EXPECT_FALSE(nearby(id(200)));
  // One already there is still updated.
  auto t = txt(id(5));
  t["name"] = "Renamed";
  // The map is still full here, so the limit must apply to new ids alone.
  handle_resolved(e, state, service(t));
  EXPECT_EQ(nearby(id(5))->name, "Renamed");
}

// ------------------------------------------------------------ admission

TEST(LanAdmission, SixtyPerAddressPerWindow) {
  LanAdmissionMap map;
  const auto a = boost::asio::ip::make_address("10.0.0.1");
  const auto b = boost::asio::ip::make_address("fe80::1");
  // An hour above the clock's zero point, which leaves room for the time before t0 used further
  // down.
  const Clock::TimePoint t0{std::chrono::hours(1)};
  // The attempts are spread over 59 ms, but the window counts from the first one, at t0. The 60 s
  // checks below are measured from there.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(lan_rate_check(map, a, t0 + std::chrono::milliseconds(i))) << i;
  EXPECT_FALSE(lan_rate_check(map, a, t0 + 1s)) << "the 61st";
  EXPECT_TRUE(lan_rate_check(map, b, t0 + 1s)) << "another address has its own window";
  // Refused attempts keep counting and do not move the window.
  EXPECT_FALSE(lan_rate_check(map, a, t0 + 59s));
  EXPECT_FALSE(lan_rate_check(map, a, t0 + 60s)) << "exactly 60 s: still the window";
  EXPECT_FALSE(lan_rate_check(map, a, t0 - 5s)) << "a clock before the window's start continues it";
  EXPECT_TRUE(lan_rate_check(map, a, t0 + 60s + 1ms)) << "a fresh window";
  // The count starts again at 1, which is the attempt that opened the new window; the refused ones
  // are forgotten.
  EXPECT_EQ(map.at(a).count, 1u);
}

TEST(LanAdmission, PrunesOldWindowsAbove1000Addresses) {
  LanAdmissionMap map;
  const Clock::TimePoint t0{std::chrono::hours(1)};
  // 500 addresses start at t0 and 501 start 30 s later. The last insertions already pass 1000
  // entries, but no window is old enough to go yet, so nothing is lost before the check below.
  for (std::uint32_t i = 0; i < 1001; ++i)
    lan_rate_check(map, boost::asio::ip::address_v4(0x0A000000 + i), i < 500 ? t0 : t0 + 30s);
  // These two are written straight into the map, since lan_rate_check would give them an ordinary
  // window and might prune on the way.
  map[boost::asio::ip::make_address("10.9.9.9")] = {};            // no window: goes
  map[boost::asio::ip::make_address("10.9.9.8")] = {1, t0 + 10min};  // in the future: stays
  ASSERT_EQ(map.size(), 1003u);
  // This one call prunes and also adds its own address: 1003 - 500 - 1 + 1 leaves 503. Windows
  // exactly 60 s old go, while the 501 that are 30 s old stay.
  lan_rate_check(map, boost::asio::ip::make_address("192.168.0.1"), t0 + 60s);
  // The 500 windows that began 60 s ago went, with the empty one.
  EXPECT_EQ(map.size(), 1003u - 500 - 1 + 1);
  EXPECT_TRUE(map.contains(boost::asio::ip::make_address("10.9.9.8")));
  EXPECT_FALSE(map.contains(boost::asio::ip::address_v4(0x0A000000)));
}

}  // namespace
}  // namespace kovalin::lan
