#include "commands/pairing_actions.hpp"

#include "commands/args.hpp"
#include "common/log.hpp"
#include "pairing/service.hpp"

namespace kovalin::commands {

boost::asio::awaitable<std::optional<Result<nlohmann::json>>> dispatch_pairing_action(
    std::shared_ptr<engine::Engine> engine, std::string_view action, const nlohmann::json& args) {
  const Result<nlohmann::json> done = nlohmann::json(nullptr);
  if (action == "startPairing") {
    pairing::create_pairing(*engine);
  } else if (action == "joinPairing") {
    pairing::join_pairing(engine, arg_text(args, "input"));
  } else if (action == "pairNearby") {
    co_await pairing::pair_nearby(engine, arg_text(args, "id"));
  } else if (action == "confirmPairing") {
    pairing::confirm_pairing(*engine, arg_bool(args, "yes"));
  } else if (action == "closePairing") {
    pairing::close_pairing(*engine);
  } else if (action == "deviceRevoke") {
    // Revoking is final here whether or not the device hears of it. The
    // signed "unpair" to the device goes out once signals can be sent.
    if (auto forgot = engine->forget_device(arg_text(args, "id")); !forgot) {
      log::get("kovalin::commands")->info("deviceRevoke: {}", forgot.error().text);
    }
  } else {
    co_return std::nullopt;
  }
  co_return done;
}

}  // namespace kovalin::commands
