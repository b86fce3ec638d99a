// Ranking of LAN addresses (pure), and the route probes inside a network
// namespace of the test's own, where it sets the routes itself.
#include "lan/addresses.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "rtc/netns.hpp"

namespace kovalin::lan {
namespace {

// make_address_v4 throws on malformed text, so a typo in a table stops the test instead of
// comparing a wrong address.
Ipv4 ip(const char* s) { return boost::asio::ip::make_address_v4(s); }
// The last member is the flag for an interface with no device behind it. With false, only the name
// can mark the entry as virtual.
InterfaceAddress at(const char* name, const char* a) { return {name, ip(a), false}; }

// Flattens each entry to "name=address", so a single comparison covers order, names and addresses
// and prints readably on failure.
std::vector<std::string> order(const std::vector<InterfaceAddress>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name + "=" + e.address.to_string());
  return out;
}

struct RankCase {
  const char* name;
  std::vector<InterfaceAddress> listed;
  std::optional<Ipv4> preferred;
  std::vector<std::string> expected;
};

TEST(LanAddresses, RanksBestFirst) {
  const RankCase cases[] = {
      {"virtual switch after wifi",
       {at("vEthernet (WSL)", "172.20.0.1"), at("Wi-Fi", "192.168.1.20")},
       std::nullopt,
       {"Wi-Fi=192.168.1.20", "vEthernet (WSL)=172.20.0.1"}},
      {"private 192 before private 10 without preference",
       {at("eth0", "10.0.0.5"), at("eth1", "192.168.0.7")},
       std::nullopt,
       {"eth1=192.168.0.7", "eth0=10.0.0.5"}},
      {"the preferred address beats 192",
       {at("eth1", "192.168.0.7"), at("eth0", "10.0.0.5")},
       ip("10.0.0.5"),
       {"eth0=10.0.0.5", "eth1=192.168.0.7"}},
      {"unless its adapter is virtual",
       {at("docker0", "10.0.0.5"), at("eth1", "192.168.0.7")},
       ip("10.0.0.5"),
       {"eth1=192.168.0.7", "docker0=10.0.0.5"}},
      {"a missing preferred address is added as LAN and sorted",
       {at("eth0", "192.168.0.7"), at("eth1", "8.8.4.4")},
       ip("10.1.2.3"),
       {"LAN=10.1.2.3", "eth0=192.168.0.7", "eth1=8.8.4.4"}},
      {"loopback, link-local and 0.0.0.0 dropped",
       {at("lo", "127.0.0.1"), at("eth0", "169.254.3.4"), at("eth1", "0.0.0.0")},
       std::nullopt,
       {}},
      {"a link-local preferred address is not added",
       {at("eth0", "192.168.0.7")},
       ip("169.254.1.1"),
       {"eth0=192.168.0.7"}},
      {"equal keys keep the system order",
       {at("eth0", "192.168.5.1"), at("eth1", "192.168.0.1"), at("eth2", "192.168.9.1")},
       std::nullopt,
       {"eth0=192.168.5.1", "eth1=192.168.0.1", "eth2=192.168.9.1"}},
      {"public address after private",
       {at("eth0", "203.0.113.9"), at("eth1", "172.16.4.4")},
       std::nullopt,
       {"eth1=172.16.4.4", "eth0=203.0.113.9"}},
      {"no device behind the interface counts as virtual",
       {{"br0", ip("192.168.0.2"), true}, at("enp3s0", "10.0.0.9")},
       std::nullopt,
       {"enp3s0=10.0.0.9", "br0=192.168.0.2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(order(rank_addresses(c.listed, c.preferred)), c.expected) << c.name;
}

TEST(LanAddresses, VirtualAdapterNames) {
  // Where a word stands matters: "virtual" counts even inside the name, but "docker" does not in
  // "My docker bridge". Likewise "br-5f3a9c" is virtual while "bridge0" is not.
  const std::pair<const char*, bool> cases[] = {
      {"vEthernet (Default Switch)", true}, {"VirtualBox Host-Only Network", true},
      {"Ethernet 3 (virtual)", true},      {"docker0", true},
      {"My docker bridge", false},         {"veth1a2b3c", true},
      {"br-5f3a9c", true},                 {"virbr0", true},
      {"wg0", true},                       {"tailscale0", true},
      {"tun0", true},                      {"tap-win", true},
      {"zt7nnig26", true},                 {"vmnet8", true},
      {"wlp2s0", false},                   {"eth0", false},
      {"enp3s0", false},                   {"Wi-Fi", false},
      {"bridge0", false},
  };
  for (auto [name, v] : cases) EXPECT_EQ(is_virtual_adapter_name(name), v) << name;
}

// ------------------------------------------------------------ route probes

std::uint64_t tx_packets(const char* ifname) {
  // Reads the kernel's count of packets sent on the interface. If the file cannot be opened, the
  // result stays 0.
  std::ifstream f(std::string("/sys/class/net/") + ifname + "/statistics/tx_packets");
  std::uint64_t n = 0;
  f >> n;
  return n;
}

int sh(const std::string& c) { return rtc::test::run(c); }

// The DISABLED_ prefix keeps this body out of ordinary runs. The check on its first line also
// covers a run that enables disabled tests by hand, since the commands below would change the
// machine's own addresses and routes.
TEST(LanAddresses, DISABLED_InsideProbesTheRoutesAndSendsNothing) {
  if (!rtc::test::inside_namespace()) GTEST_SKIP() << "runs inside its namespace";
  // With IPv6 on, the kernel sends neighbour discovery packets of its own when a link comes up,
  // which would disturb the packet counts. This has to precede the creation of the links, because
  // "default" applies to interfaces made later.
  ASSERT_EQ(sh("sysctl -qw net.ipv6.conf.default.disable_ipv6=1 net.ipv6.conf.all.disable_ipv6=1"), 0);
  ASSERT_EQ(sh("ip link add v0 type veth peer name v1"), 0);
  // Once the links are up, each address brings a route for its own /24 only. Neither covers
  // multicast or the outside world, so the first probe must come back empty.
  ASSERT_EQ(sh("ip addr add 10.0.0.5/24 dev v0 && ip addr add 192.168.7.7/24 dev v1"), 0);
  ASSERT_EQ(sh("ip link set v0 up && ip link set v1 up"), 0);

  // Neither route: nothing is preferred.
  const auto before = tx_packets("v0") + tx_packets("v1");
  EXPECT_EQ(preferred_address(), std::nullopt);

  // Only the multicast route: the LAN without internet still has one.
  ASSERT_EQ(sh("ip route add 224.0.0.0/4 dev v1"), 0);
  EXPECT_EQ(preferred_address(), ip("192.168.7.7"));

  // A default route wins.
  ASSERT_EQ(sh("ip route add default via 10.0.0.1 dev v0"), 0);
  // The multicast route through v1 is still in place, so this checks precedence and not merely
  // that a default route is found.
  EXPECT_EQ(preferred_address(), ip("10.0.0.5"));
  const auto list = lan_addresses();
  // Just the two veth ends are expected; the namespace's loopback interface must not appear.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].address, ip("10.0.0.5"));  // preferred before 192 (both no-device veths)
  EXPECT_EQ(list[1].address, ip("192.168.7.7"));
  EXPECT_EQ(list[0].name, "v0");

  // Both ends are summed, so a packet shows up whichever route a probe took. The baseline was read
  // after the links came up and before the first probe.
  EXPECT_EQ(tx_packets("v0") + tx_packets("v1"), before) << "a probe put a packet on the wire";
}

TEST(LanAddresses, ProbesRoutesInANamespace) {
  // The pattern picks up any test of this suite whose name starts with DISABLED_Inside, so another
  // one with that prefix would run here too.
  rtc::test::run_in_namespace("lanaddr", "LanAddresses.DISABLED_Inside*", 1);
}

}  // namespace
}  // namespace kovalin::lan
