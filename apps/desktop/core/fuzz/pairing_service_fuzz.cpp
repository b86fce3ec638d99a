// Whatever a relay or a LAN device sends reaches the engine's pairing
// handlers. Each input picks the state of the attempt and the route, then
// delivers one message ("@peer@" in it stands for the real peer's id). The
// handlers must never crash, the attempt must stay in a known stage, a
// failure must carry its code, and nothing may become trusted: no input can
// carry the peer's signature.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "runtime/runtime.hpp"
#include "identity/identity.hpp"
#include "pairing/service.hpp"
#include "protocol/peer.hpp"
#include "protocol/strict_json.hpp"

namespace {

using namespace kovalin;
using nlohmann::json;

void require(bool ok) {
  if (!ok) std::abort();
}

struct SinkLink final : pairing::LanLink {
  void send(std::string) override {}
};

struct SinkTransport final : pairing::PairingTransport {
  bool up = true;
  bool queue_signaling_message(json) override { return up; }
  boost::asio::awaitable<pairing::LinkHandle> lan_route_to_peer(std::string) override { co_return nullptr; }
};

struct World {
  engine::Runtime runtime{1, 1};
  std::shared_ptr<SinkTransport> transport = std::make_shared<SinkTransport>();
  std::shared_ptr<engine::Engine> engine;
  identity::DeviceIdentity peer;
  pairing::LinkHandle link = std::make_shared<SinkLink>();
  pairing::LinkHandle other_link = std::make_shared<SinkLink>();

  World() : peer(make_peer()) {
    std::string dir = (std::filesystem::temp_directory_path() / "kovalin-pairing-fuzz-XXXXXX").string();
    require(mkdtemp(dir.data()) != nullptr);
    data_dir() = dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(data_dir(), ec);
    });
    engine::EngineConfig config;
    config.data_dir = dir;
    config.default_receive_dir = std::filesystem::path(dir) / "received";
    config.default_device_name = "fuzz";
    config.pairing_web_address = "https://pair.example/";
    auto made = engine::Engine::create(config, runtime, engine::EngineDeps{nullptr, nullptr, false, transport});
    require(made.has_value());
    engine = std::move(*made);
    engine->set_lan_status(model::LanStatus::on);
  }

  static std::string& data_dir() {
    static std::string dir;
    return dir;
  }

  static identity::DeviceIdentity make_peer() {
    std::uint8_t scalar[32] = {};
    scalar[31] = 7;
    auto key = identity::SigningKey::from_bytes(scalar);
    require(key.has_value());
    return identity::DeviceIdentity::from_key(std::move(*key));
  }

  json peer_info() const {
    return protocol::write_peer_info({peer.id, peer.public_key, "peer", "desktop", "Linux"});
  }
};

World& world() {
  static World* w = new World();  // lives until the process ends
  return *w;
}

// Puts the attempt into one of the states the handlers meet.
pairing::LinkHandle prepare(World& w, std::uint8_t which) {
  auto& e = w.engine;
  e->pairing().close_pairing();
  w.transport->up = true;
  switch (which % 6) {
    case 0:
      break;
    case 1:  // creator with a server code
      e->pairing().create_pairing();
      e->pairing().handle_pair_message({{"t", "pair-code"}, {"code", "123456"}});
      break;
    case 2:  // joiner waiting for the server
      e->pairing().join_pairing("123456");
      break;
    case 3:  // creator that knows its joiner
      e->pairing().create_pairing();
      e->pairing().handle_pair_message({{"t", "pair-code"}, {"code", "123456"}});
      e->pairing().handle_pair_message({{"t", "pair-request"}, {"peer", w.peer_info()}});
      break;
    case 4:  // joiner that knows its creator
      e->pairing().join_pairing("123456");
      e->pairing().handle_pair_message({{"t", "pair-found"}, {"peer", w.peer_info()}, {"commit", "c"}});
      break;
    case 5:  // creator with a LAN-only code, then matched over a link
      w.transport->up = false;
      e->pairing().create_pairing();
      w.transport->up = true;
      e->pairing().handle_pairing({{"t", "pair-knock"}, {"code", e->pairing_view()->code}, {"peer", w.peer_info()}},
                              w.link);
      break;
  }
  return w.link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World& w = world();
  prepare(w, data[0]);
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  for (auto at = text.find("@peer@"); at != std::string::npos; at = text.find("@peer@", at))
    text.replace(at, 6, w.peer.id);
  auto message = protocol::parse_generic(text);
  if (!message) return 0;

  switch (data[1] % 3) {
    case 0:
      w.engine->pairing().handle_pair_message(*message);
      break;
    case 1:
      w.engine->pairing().handle_pairing(*message, w.link);
      break;
    case 2:
      w.engine->pairing().handle_pairing(*message, w.other_link);
      break;
  }

  if (auto view = w.engine->pairing_view()) {
    static constexpr std::string_view kStages[] = {"starting", "code",        "exchange", "confirm",
                                                   "waitingPeer", "done", "failed"};
    bool known = false;
    for (auto s : kStages) known = known || view->stage == s;
    require(known);
    require(view->stage != "done");
    require((view->stage == "failed") == !view->error.empty());
    require(view->role == "creator" || view->role == "joiner");
  }
  require(w.engine->trusted_devices().empty());
  return 0;
}
