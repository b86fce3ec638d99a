/*
 * Runs an action by name and shapes its outcome for the UI. `call_command_body` wraps
 * `dispatch_action`, logging the full error text and returning only the reduced one.
 */
#include "commands/dispatch.hpp"

#include <string_view>

#include "commands/actions.hpp"
#include "commands/bridge.hpp"
#include "common/log.hpp"

namespace kovalin::commands {

using Json = nlohmann::json;

boost::asio::awaitable<Result<Json>> dispatch_action(std::shared_ptr<engine::Engine> engine, AppHandle& app,
                                                     std::string action, Json args) {
  // Stays in place both for a name not in the table and for one with a null handler.
  Reply reply = fail(Errc::unknown);
  if (const Action* a = find_action(action); a && a->handler) {
    // Holds the engine and a reference to this frame's `args` while the handler is suspended.
    const ActionCall call{std::move(engine), app, args};  // a named local: see transfer_actions.cpp
    reply = co_await a->handler(call);
  }
  args = Json();  // released before the result is handed back
  co_return reply;
}

boost::asio::awaitable<std::expected<Json, std::string>> call_command_body(std::shared_ptr<engine::Engine> engine,
                                                                           AppHandle& app, std::string action,
                                                                           Json args) {
  // `action` is copied, not moved, because the log line below still needs it.
  auto reply = co_await dispatch_action(std::move(engine), app, action, std::move(args));
  if (reply) co_return std::move(*reply);
  log::get("kovalin::commands")->info("{}: {}", action, reply.error().text());
  co_return std::unexpected(ui_error_text(reply.error()));
}

}  // namespace kovalin::commands
