#pragma once
// Auto-send rule record and the stored form of the rule list (one JSON text
// under the settings key "auto-send").
//
// Contract
//   - `Rule` is a plain value. `error` lives in memory only: it is written
//     with the rule but never read back, so a loaded rule starts with none.
//   - `serialize_rules` writes a compact JSON array, one object per rule in
//     list order, members id, folder, device, on, error, seen; `seen` as an
//     array in the set's (sorted) order. It never fails; a text that is not
//     valid UTF-8 is written with U+FFFD in place of each ill-formed sequence
//     (strict_json.hpp), so callers should admit only valid UTF-8 folder
//     paths, or the reloaded rule names another folder.
//   - `read_rule` reads one rule from a JSON object: id, folder, device
//     (strings) and on (boolean) required; seen optional (absent or null: an
//     empty set; else an array of strings, repeats counted once); error and
//     unknown keys skipped whatever their value; a known key given twice is
//     a duplicate_field error.
//   - `deserialize_rules` reads the stored text: a JSON array of rules,
//     whitespace allowed around it. Any failure refuses the whole list;
//     what to do then is the loader's call.
//   Pure functions, no locks, nothing throws (but std::bad_alloc).
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/strict_json.hpp"

namespace kovalin::protocol {

inline constexpr std::string_view kAutoSendSettingKey = "auto-send";

struct Rule {
  std::string id;              // unique in the list
  std::string folder;          // watched folder
  std::string device;          // trusted device id the new files go to
  bool on = false;
  std::string error;           // last problem as a short code, empty when none; not stored
  std::set<std::string> seen;  // folder entries already dealt with

  bool operator==(const Rule&) const = default;
};

void serialize_rule(JsonWriter& w, const Rule& rule);
std::string serialize_rules(const std::vector<Rule>& rules);

JsonResult<Rule> read_rule(JsonValue v);
JsonResult<std::vector<Rule>> deserialize_rules(std::string_view text);

}  // namespace kovalin::protocol
