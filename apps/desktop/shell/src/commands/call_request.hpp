#pragma once
// The argument check of the "call" command, shared by the GUI bridge and
// kovalin-headless: "cmd" must be a JSON string and "args" must be present
// (any value, null included). The first key that fails ends the call with
// a text naming the key, the command and the reason; the dispatcher is not
// reached and nothing is logged.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kovalin::commands {

// Nothing when the request may go to the dispatcher.
std::optional<std::string> call_request_error(const nlohmann::json& request);

}  // namespace kovalin::commands
