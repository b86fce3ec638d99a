#pragma once
// The action table: every action name the UI may call, each with its
// handler. The dispatcher looks a name up here and the bridge's
// known-action check reads the same table, so a name is written once.
//
// A name whose handler is null is known to the UI but not served yet; the
// dispatcher answers it like an unknown name ("unknown"). Names match
// exactly. A handler runs as its own task and holds no lock across an
// await; `call` lives until the handler's task ends.
#include <memory>
#include <span>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commands/app_handle.hpp"
#include "commands/reply.hpp"
#include "engine/engine.hpp"

namespace kovalin::commands {

struct ActionCall {
  std::shared_ptr<engine::Engine> engine;
  AppHandle& app;
  const nlohmann::json& args;
};

using ActionHandler = boost::asio::awaitable<Reply> (*)(const ActionCall& call);

struct Action {
  std::string_view name;
  ActionHandler handler;  // null: known, not served yet
};

// Every action, in the order the UI's own list has them.
std::span<const Action> actions();

// The entry named exactly `name`, or null.
const Action* find_action(std::string_view name);

}  // namespace kovalin::commands
