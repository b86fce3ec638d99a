#include "commands/bridge.hpp"

#include "commands/actions.hpp"

namespace kovalin::commands {

std::string ui_error_text(std::string_view message) {
  if (message.size() < 40 && message.find(' ') == std::string_view::npos) return std::string(message);
  return "error";
}

bool is_known_action(std::string_view name) { return find_action(name) != nullptr; }

}  // namespace kovalin::commands
