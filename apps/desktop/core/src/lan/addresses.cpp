/*
 * Finds the IPv4 addresses this machine can be reached at and puts the likeliest first.
 * lan_addresses runs two system probes, the interface list and the source address the routing
 * table picks, and hands both to rank_addresses, which makes no system calls and so can be run on
 * made-up input. No state is kept between calls, so each call looks at the network afresh.
 */
#include "lan/addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace kovalin::lan {

namespace {

// Written in lowercase because is_virtual_adapter_name compares them with the lowered name. The
// hyphen in "br-" keeps a plain "br0" from matching.
constexpr std::array<std::string_view, 16> kVirtualPrefixes = {
    "vethernet", "docker", "veth", "br-",       "virbr", "vmnet", "vmware", "virtualbox",
    "vbox",      "wsl",    "tun",  "tap",       "zt",    "tailscale", "wg", "utun"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_private(const Ipv4& a) {
  const auto b = a.to_bytes();
  return (b[0] == 192 && b[1] == 168) || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || b[0] == 10;
}

bool is_link_local(const Ipv4& a) {
  const auto b = a.to_bytes();
  return b[0] == 169 && b[1] == 254;
}

// Addresses no other device can reach us at.
bool unusable(const Ipv4& a) { return a.is_unspecified() || a.is_loopback() || is_link_local(a); }

// The source address the routing table picks toward `target`, by connecting a
// UDP socket: connect() only selects a route, no datagram leaves.
std::optional<Ipv4> route_source(const char* target, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<Ipv4> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, target, &to.sin_addr);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
    out = Ipv4(ntohl(local.sin_addr.s_addr));
  }
  ::close(fd);
  return out;
}

}  // namespace

bool is_virtual_adapter_name(std::string_view name) {
  const std::string l = lower(name);
  if (l.find("virtual") != std::string::npos) return true;
  return std::any_of(kVirtualPrefixes.begin(), kVirtualPrefixes.end(),
                     [&](std::string_view p) { return l.starts_with(p); });
}

SortKey interface_score(const std::optional<Ipv4>& preferred, const InterfaceAddress& entry) {
  const auto b = entry.address.to_bytes();
  return SortKey{
      .virtual_adapter = entry.no_device || is_virtual_adapter_name(entry.name),
      .not_preferred = !preferred || *preferred != entry.address,
      .not_private = !is_private(entry.address),
      .not_192 = b[0] != 192,
  };
}

std::vector<InterfaceAddress> rank_addresses(std::vector<InterfaceAddress> listed,
                                             const std::optional<Ipv4>& preferred) {
  std::erase_if(listed, [](const InterfaceAddress& e) { return unusable(e.address); });
  if (preferred && !unusable(*preferred) &&
      std::none_of(listed.begin(), listed.end(), [&](const auto& e) { return e.address == *preferred; })) {
    // With no_device false and a name that matches no prefix, the added entry ranks as a real
    // adapter and, being the preferred one, ahead of the rest.
    listed.push_back(InterfaceAddress{"LAN", *preferred, false});
  }
  std::stable_sort(listed.begin(), listed.end(), [&](const auto& a, const auto& b) {
    return interface_score(preferred, a) < interface_score(preferred, b);
  });
  return listed;
}

std::vector<InterfaceAddress> list_interface_addresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_name) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing, so such an
    // interface counts as having no device.
    const bool device = std::filesystem::exists(std::filesystem::path("/sys/class/net") / i->ifa_name / "device", ec);
    out.push_back(InterfaceAddress{i->ifa_name, Ipv4(ntohl(sin->sin_addr.s_addr)), !device});
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<Ipv4> preferred_address() {
  // Any stable public resolver serves: the probe only reads the route to it.
  if (auto a = route_source("9.9.9.9", 53); a && !unusable(*a)) return a;
  // Tried when the first target gives no usable source, for instance on a network without a
  // default route.
  if (auto a = route_source("224.0.0.251", 5353); a && !unusable(*a)) return a;
  return std::nullopt;
}

std::vector<InterfaceAddress> lan_addresses() { return rank_addresses(list_interface_addresses(), preferred_address()); }

}  // namespace kovalin::lan
