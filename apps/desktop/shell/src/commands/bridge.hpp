#pragma once
// What the UI sees of a failed action: the error's code when the code is one
// the UI knows, else "error" (the detail stays in the log).
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kovalin::commands {

std::string ui_error_text(const Error& error);

// Whether `name` is one of the action table's names, matched exactly.
bool is_known_action(std::string_view name);

}  // namespace kovalin::commands
