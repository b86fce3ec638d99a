#pragma once
// The dispatcher's actions on transfers, staged items, received files and
// the history: "pause", "cancel", "stage", "unstage", "clearStaged",
// "received", "renameFile", "deleteFile", "history", "clearHistory" and
// "deleteHistory". Arguments are read leniently (args.hpp); ids, names and
// search texts are untrusted and checked by the engine operations, whose
// errors pass through unchanged. No lock is held across an await.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "engine/engine.hpp"

namespace kovalin::commands {

// The action's reply, or nothing when `action` is not one of these.
boost::asio::awaitable<std::optional<Result<nlohmann::json>>> dispatch_transfer_action(
    std::shared_ptr<engine::Engine> engine, const std::string& action, const nlohmann::json& args);

}  // namespace kovalin::commands
