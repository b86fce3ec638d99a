#pragma once
// The pairing and device actions of the "call" command: "startPairing",
// "joinPairing", "pairNearby", "confirmPairing", "closePairing" and
// "deviceRevoke". Every pairing action replies null at once: progress,
// outcome and errors show in the pairing view of the UI state.
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "engine/engine.hpp"

namespace kovalin::commands {

// Nothing when `action` is none of these.
boost::asio::awaitable<std::optional<Result<nlohmann::json>>> dispatch_pairing_action(
    std::shared_ptr<engine::Engine> engine, std::string_view action, const nlohmann::json& args);

}  // namespace kovalin::commands
