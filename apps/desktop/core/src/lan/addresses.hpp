#pragma once
// This machine's LAN addresses, best first: where a phone or laptop on the
// same network most likely reaches it (the web share shows them in order).
//
// Contract
//   - `lan_addresses` never fails and sends nothing: it lists the IPv4
//     unicast addresses of every interface (interface names serve as the
//     friendly names), drops 0.0.0.0, 127.0.0.0/8 and 169.254.0.0/16, adds
//     the preferred address as "LAN" when no interface shows it, and sorts
//     stably by `interface_score`. An empty list means no usable network.
//   - `preferred_address` asks the routing table which source address it
//     would use toward a public resolver, then toward the mDNS group, by
//     connecting a UDP socket (a connect of UDP sends no packet).
//   - `interface_score` is the one sort key; false sorts before true.
//   - Everything is synchronous, takes no lock and is safe from any thread.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

namespace kovalin::lan {

using Ipv4 = boost::asio::ip::address_v4;

struct InterfaceAddress {
  std::string name;  // interface name, or "LAN" for an added preferred address
  Ipv4 address;
  // The system says the interface has no device behind it (no
  // /sys/class/net/<name>/device): a bridge, tunnel or container link.
  bool no_device = false;

  bool operator==(const InterfaceAddress&) const = default;
};

struct SortKey {
  bool virtual_adapter = false;
  bool not_preferred = false;
  bool not_private = false;
  bool not_192 = false;

  auto operator<=>(const SortKey&) const = default;
};

// True for names of virtual adapters: one of the known prefixes of the
// lowercased name, or "virtual" anywhere in it.
bool is_virtual_adapter_name(std::string_view name);

SortKey interface_score(const std::optional<Ipv4>& preferred, const InterfaceAddress& entry);

// The pure part of `lan_addresses`: filters what the system listed, adds the
// preferred address when missing, sorts.
std::vector<InterfaceAddress> rank_addresses(std::vector<InterfaceAddress> listed,
                                             const std::optional<Ipv4>& preferred);

// The IPv4 addresses of the machine's interfaces in the system's order.
std::vector<InterfaceAddress> list_interface_addresses();

std::optional<Ipv4> preferred_address();

std::vector<InterfaceAddress> lan_addresses();

}  // namespace kovalin::lan
