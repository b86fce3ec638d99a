/*
 * Converts each LAN address to the share's own type, as text, keeping the order.
 */
#include "share/lan_hook.hpp"

#include "lan/addresses.hpp"

namespace kovalin::share {

std::vector<LanAddress> system_lan_addresses() {
  std::vector<LanAddress> out;
  for (const auto& a : lan::lan_addresses()) out.push_back({a.name, a.address.to_string()});
  return out;
}

}  // namespace kovalin::share
