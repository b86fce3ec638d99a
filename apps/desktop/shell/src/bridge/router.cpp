/*
 * Turns a posted JSON message into a `Route`, builds the reply texts and keeps the table of the
 * page's listeners. `route_message` checks the envelope first, then the command name, then that
 * command's own payload, and returns the first problem as a `Refusal`. Routing does not touch
 * `Listeners`: a listen or unlisten route takes effect once the caller applies it to the table.
 */
#include "bridge/router.hpp"

#include "commands/call_request.hpp"

namespace kovalin::bridge {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";

std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}
std::string bad_key(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// Shared by both event commands; `with_id` selects the unlisten form, which also needs `id`. The
// event name is not compared with any list, so even an empty string passes.
Route listen_route(std::string_view command, const Json& payload, bool with_id) {
  if (!payload.is_object()) return Refusal{"invalid request: payload is not a JSON object"};
  auto event = payload.find("event");
  if (event == payload.end()) return Refusal{missing_key(command, "event")};
  if (!event->is_string()) return Refusal{bad_key(command, "event", "not a string")};
  if (!with_id) return ListenRequest{event->get<std::string>()};
  auto id = payload.find("id");
  if (id == payload.end()) return Refusal{missing_key(command, "id")};
  // The JSON library stores parsed non-negative integers as unsigned, but a value built in code
  // may be signed: a signed 7 passes, while -1 and 7.0 are refused.
  if (!id->is_number_unsigned() && !(id->is_number_integer() && id->get<std::int64_t>() >= 0)) {
    return Refusal{bad_key(command, "id", "not an unsigned integer")};
  }
  return UnlistenRequest{event->get<std::string>(), id->get<std::uint64_t>()};
}

}  // namespace

Route route_message(const Json& message) {
  if (message.is_discarded()) return Refusal{"invalid request: not JSON"};
  if (!message.is_object()) return Refusal{"invalid request: not a JSON object"};
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return Refusal{"invalid request: no command name"};
  const std::string& name = command->get_ref<const std::string&>();
  auto payload_it = message.find("payload");
  // A missing payload becomes null, which the object checks of each command then refuse with their
  // own text.
  const Json payload = payload_it == message.end() ? Json(nullptr) : *payload_it;
  if (name == "call") {
    if (auto bad = commands::call_request_error(payload)) return Refusal{*bad};
    // Indexing a const JSON object requires the key to exist; the check above has established that
    // for both keys.
    return CallRequest{payload["cmd"].get<std::string>(), payload["args"]};
  }
  if (name == kListen) return listen_route(name, payload, false);
  if (name == kUnlisten) return listen_route(name, payload, true);
  // Must come after the two exact matches, since the granted commands share this prefix.
  if (name.starts_with("plugin:")) return Refusal{"Command " + name + " not allowed by ACL"};
  return Refusal{"Command " + name + " not found"};
}

std::string ok_reply(const Json& value) {
  return R"({"ok":)" + value.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
}

std::string err_reply(std::string_view text) {
  return Json{{"err", std::string(text)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::uint64_t Listeners::listen(std::string_view event) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_++;
  ids_.emplace(std::string(event), id);
  return id;
}

bool Listeners::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Searches this event's entries alone: an id handed out for "state" is not removed by a request
  // that names "toast".
  auto [from, to] = ids_.equal_range(event);
  for (auto it = from; it != to; ++it) {
    if (it->second == id) {
      ids_.erase(it);
      return true;
    }
  }
  return false;
}

bool Listeners::has(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return ids_.find(event) != ids_.end();
}

void Listeners::clear() {
  std::lock_guard lock(mutex_);
  // `next_` keeps counting, so an id still held from the replaced page cannot match a listener of
  // the new one.
  ids_.clear();
}

}  // namespace kovalin::bridge
