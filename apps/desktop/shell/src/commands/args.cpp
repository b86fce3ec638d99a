/*
 * Reads single values out of an action's arguments, with every typed reader going through `find`
 * and then testing the JSON type before converting, so the library's type errors are not
 * triggered.
 */
#include "commands/args.hpp"

#include <limits>

namespace kovalin::commands {
namespace {

// The pointer refers into `args` and is valid only while that value lives unchanged.
const Json* find(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

// A stored null and a missing key look the same to the caller.
Json arg_value(const Json& args, std::string_view key) {
  const Json* v = find(args, key);
  return v ? *v : Json(nullptr);
}

std::string arg_text(const Json& args, std::string_view key) {
  const Json* v = find(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool arg_bool(const Json& args, std::string_view key) {
  const Json* v = find(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::int64_t> arg_i64(const Json& args, std::string_view key) {
  const Json* v = find(args, key);
  if (!v) return std::nullopt;
  // The library's integer test also accepts unsigned values, so they are excluded here and
  // range-checked below: -5 returns here, 5 takes the next branch, and 9223372036854775808 counts
  // as absent.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::vector<std::string> arg_text_list(const Json& args, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = find(args, key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Unlike `arg_text`, this keeps an empty string apart from a missing one.
std::optional<std::string> arg_opt_text(const Json& args, std::string_view key) {
  const Json* v = find(args, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

}  // namespace kovalin::commands
