#pragma once
// What the UI sees of a failed action: short codes pass unchanged, any
// longer or descriptive message becomes "error" (it stays in the log).
#include <string>
#include <string_view>

namespace kovalin::commands {

// The message itself when it is under 40 bytes and holds no space, else "error".
std::string ui_error_text(std::string_view message);

// Whether `name` is one of the action table's names, matched exactly.
bool is_known_action(std::string_view name);

}  // namespace kovalin::commands
