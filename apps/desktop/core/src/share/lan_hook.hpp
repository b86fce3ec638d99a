#pragma once
// This machine's LAN addresses in the share's form, from the LAN side's
// `lan_addresses` (best first, interface names as labels, "LAN" for the
// routed address). The engine's builder hands it over as
// `EngineDeps::lan_addresses`. Never fails; sends nothing.
#include <vector>

#include "share/state.hpp"

namespace kovalin::share {

std::vector<LanAddress> system_lan_addresses();

}  // namespace kovalin::share
