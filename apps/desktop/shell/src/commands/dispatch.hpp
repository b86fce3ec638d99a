#pragma once
// The action dispatcher: the one place where the UI's "call" requests
// become engine operations. Names are matched exactly; each action reads
// only its own keys with the lenient readers of args.hpp, so a malformed
// request runs with defaults and the action's own checks decide.
//
// Results: a JSON value (null for actions that only cause effects) or an
// error whose text is a short code meant for the UI ("unknown" for a name
// without an action here) or an engine/store message passed through as is.
// Each call is its own task; no lock is held across an await.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commands/app_handle.hpp"
#include "common/error.hpp"
#include "engine/engine.hpp"

namespace kovalin::commands {

boost::asio::awaitable<Result<nlohmann::json>> dispatch_action(std::shared_ptr<engine::Engine> engine,
                                                               AppHandle& app, std::string action,
                                                               nlohmann::json args);

// The bridge's part around the dispatcher: awaits it and, on an error,
// logs "<action>: <message>" at info level under kovalin::commands and
// yields the text the UI may see (ui_error_text).
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> call_command_body(
    std::shared_ptr<engine::Engine> engine, AppHandle& app, std::string action, nlohmann::json args);

}  // namespace kovalin::commands
