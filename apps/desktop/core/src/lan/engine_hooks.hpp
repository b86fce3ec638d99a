#pragma once
// Wires the LAN side into an engine about to be built: the LAN supervisor
// (service.hpp) in place of the idle stand-in, and a pairing transport whose
// `lan_route_to_peer` opens real LAN links (always dialling, as pairing
// asks). Call before `Engine::create`; nothing else changes.
#include <memory>

#include "engine/engine.hpp"
#include "pairing/transport.hpp"

namespace kovalin::lan {

void install_lan(engine::EngineDeps& deps);
std::shared_ptr<pairing::PairingTransport> make_lan_pairing_transport(engine::Engine& engine);

}  // namespace kovalin::lan
