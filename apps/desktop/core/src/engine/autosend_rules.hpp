#pragma once
// The stored auto-send rule list: one JSON text under the settings key
// "auto-send". The loader always yields a list: no row, a database error,
// a reading error or trailing text all give the empty list.
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "protocol/rule.hpp"

namespace kovalin::engine {

class Engine;

std::vector<protocol::Rule> load_autosend_rules(db::Db& db);
// Writes the engine's current list; a database error is returned.
Status save_autosend_rules(Engine& engine);
// Drops every rule that sends to `device_id` and saves the rest.
void remove_device_autosend_rules(Engine& engine, std::string_view device_id);

}  // namespace kovalin::engine
