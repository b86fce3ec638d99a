#pragma once
// Lenient readers of an action's JSON arguments. None of them fails: a
// missing key, a wrong type or arguments that are not an object give the
// reader's default, and the action's own checks decide what that means.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovalin::commands {

using Json = nlohmann::json;

// The value under `key` when `args` is an object holding it, else null.
Json arg_value(const Json& args, std::string_view key);
// The string under `key`, else the empty text.
std::string arg_text(const Json& args, std::string_view key);
// True only for the JSON boolean true.
bool arg_bool(const Json& args, std::string_view key);
// A JSON integer that fits a signed 64-bit value; fractions, strings and
// out-of-range numbers count as absent.
std::optional<std::int64_t> arg_i64(const Json& args, std::string_view key);
// The string elements of an array, in order; other elements are skipped.
std::vector<std::string> arg_text_list(const Json& args, std::string_view key);
// Present exactly when the value is a JSON string.
std::optional<std::string> arg_opt_text(const Json& args, std::string_view key);

}  // namespace kovalin::commands
