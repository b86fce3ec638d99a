#include "commands/dispatch.hpp"

#include <string_view>

#include "commands/args.hpp"
#include "commands/bridge.hpp"
#include "commands/transfer_actions.hpp"
#include "commands/pairing_actions.hpp"
#include "commands/reply.hpp"
#include "common/log.hpp"
#include "protocol/ui_state.hpp"

namespace kovalin::commands {

namespace {

using Json = nlohmann::json;

// "settings": the receive folder changes only through its chooser.
Reply settings_action(engine::Engine& e, const Json& args) {
  Json patch = arg_value(args, "patch");
  if (patch.is_object()) patch.erase("receiveDir");
  auto r = e.update_settings(patch);
  if (!r) return fail(r.error());
  return Json(nullptr);
}

Reply device_auto(engine::Engine& e, const Json& args) {
  return null_or(e.set_auto_receive(arg_text(args, "id"), arg_bool(args, "on")));
}

Reply device_rename(engine::Engine& e, const Json& args) {
  return null_or(e.set_device_alias(arg_text(args, "id"), arg_text(args, "name")));
}

}  // namespace

boost::asio::awaitable<Result<Json>> dispatch_action(std::shared_ptr<engine::Engine> engine, AppHandle& app,
                                                     std::string action, Json args) {
  (void)app;
  Reply reply = fail("unknown");
  if (action == "state") {
    reply = protocol::ui_state_to_value(engine->snapshot());
  } else if (action == "settings") {
    reply = settings_action(*engine, args);
  } else if (action == "deviceAuto") {
    reply = device_auto(*engine, args);
  } else if (action == "deviceRename") {
    reply = device_rename(*engine, args);
  } else if (auto handled = co_await dispatch_transfer_action(engine, action, args)) {
    reply = std::move(*handled);
  } else if (auto handled = co_await dispatch_pairing_action(engine, action, args)) {
    reply = std::move(*handled);
  }
  args = Json();  // released before the result is handed back
  co_return reply;
}

boost::asio::awaitable<std::expected<Json, std::string>> call_command_body(std::shared_ptr<engine::Engine> engine,
                                                                           AppHandle& app, std::string action,
                                                                           Json args) {
  auto reply = co_await dispatch_action(std::move(engine), app, action, std::move(args));
  if (reply) co_return std::move(*reply);
  log::get("kovalin::commands")->info("{}: {}", action, reply.error().text);
  co_return std::unexpected(ui_error_text(reply.error().text));
}

}  // namespace kovalin::commands
