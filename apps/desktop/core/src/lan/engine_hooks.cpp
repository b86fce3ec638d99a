/*
 * Supplies the engine with its LAN side: a supervisor coroutine and a pairing transport that
 * passes signaling back to the engine and opens links through the shared dialling code. Both are
 * stored as factories, so nothing runs until the engine calls them.
 */
#include "lan/engine_hooks.hpp"

#include "lan/link.hpp"
#include "lan/service.hpp"

namespace kovalin::lan {

namespace {

class LanPairingTransport final : public pairing::PairingTransport {
 public:
  explicit LanPairingTransport(engine::Engine& engine) : engine_(engine) {}
  bool queue_signaling_message(nlohmann::json message) override {
    return engine_.queue_signaling_message(std::move(message));
  }
  boost::asio::awaitable<pairing::LinkHandle> lan_route_to_peer(std::string device_id) override {
    // The coroutine frame keeps its own shared pointer, so the engine stays alive across the dial.
    auto engine = engine_.shared_from_this();
    co_return co_await lan::lan_route_to_peer(std::move(engine), std::move(device_id), RouteUse::pairing);
  }

 private:
  engine::Engine& engine_;  // the engine owns this transport
};

}  // namespace

std::shared_ptr<pairing::PairingTransport> make_lan_pairing_transport(engine::Engine& engine) {
  return std::make_shared<LanPairingTransport>(engine);
}

void install_lan(engine::EngineDeps& deps) {
  deps.lan_service = [](std::shared_ptr<engine::Engine> e) { return lan::lan_service_loop(std::move(e)); };
  deps.lan_pairing_transport = [](engine::Engine& e) { return make_lan_pairing_transport(e); };
}

}  // namespace kovalin::lan
