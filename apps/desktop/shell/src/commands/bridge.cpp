/*
 * Names with a null handler count as known here, although the dispatcher answers them "unknown".
 */
#include "commands/bridge.hpp"

#include "commands/actions.hpp"

namespace kovalin::commands {

std::string ui_error_text(const Error& error) { return std::string(error.ui_text()); }

bool is_known_action(std::string_view name) { return find_action(name) != nullptr; }

}  // namespace kovalin::commands
