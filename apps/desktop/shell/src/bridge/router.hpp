#pragma once
// The page's side of the native bridge, without GTK: what one message
// posted to the "kovalin" handler asks for, and the listener ids.
//
// A message is {command, payload}. Exactly three commands exist for the
// page: "call" {cmd, args} (the program's own, no grant needed) and the two
// granted framework commands "plugin:event|listen" {event} and
// "plugin:event|unlisten" {event, id}. Any other "plugin:" name is refused
// as not allowed, any other name as not found; the texts are the ones the
// UI shows. Names match exactly and case-sensitively.
//
// Pure functions; `Listeners` is safe from any thread (one internal mutex,
// never held while calling out).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace kovalin::bridge {

struct CallRequest {
  std::string cmd;
  nlohmann::json args;
};
struct ListenRequest {
  std::string event;
};
struct UnlistenRequest {
  std::string event;
  std::uint64_t id = 0;
};
// Answered at once with this text as the error.
struct Refusal {
  std::string text;
};

using Route = std::variant<CallRequest, ListenRequest, UnlistenRequest, Refusal>;

// `message` is the posted value as JSON; a value the page could not make
// JSON arrives as a discarded value and is refused.
Route route_message(const nlohmann::json& message);

// The reply texts: {"ok": value} or {"err": text}; ill-formed UTF-8 in the
// value is repaired, never thrown on.
std::string ok_reply(const nlohmann::json& value);
std::string err_reply(std::string_view text);

// Which events the page listens to, each listener with its own id (ids
// count up from 1 and are never reused).
class Listeners {
 public:
  std::uint64_t listen(std::string_view event);
  // False when no listener of that event has that id.
  bool unlisten(std::string_view event, std::uint64_t id);
  bool has(std::string_view event) const;
  // The page was replaced: its listeners are gone.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::multimap<std::string, std::uint64_t, std::less<>> ids_;
};

}  // namespace kovalin::bridge
