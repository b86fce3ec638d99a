/*
 * Checks run from the outside in, so a request lacking both keys is reported for `cmd`.
 */
#include "commands/call_request.hpp"

namespace kovalin::commands {

std::optional<std::string> call_request_error(const nlohmann::json& request) {
  if (!request.is_object()) return "invalid request: not a JSON object";
  auto cmd = request.find("cmd");
  if (cmd == request.end()) return "command call missing required key cmd";
  if (!cmd->is_string()) return "invalid args `cmd` for command `call`: not a string";
  // Tests presence alone: {"cmd": "state", "args": null} passes.
  if (!request.contains("args")) return "command call missing required key args";
  return std::nullopt;
}

}  // namespace kovalin::commands
