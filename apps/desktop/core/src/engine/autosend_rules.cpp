/*
 * Moves the rule list between the engine's memory and one settings row. Each save writes the whole
 * list, so a removal is an edit in memory followed by a save.
 */
#include "engine/autosend_rules.hpp"

#include "common/log.hpp"
#include "engine/engine.hpp"

namespace kovalin::engine {

std::vector<protocol::Rule> load_autosend_rules(db::Db& db) {
  auto row = db.get_setting(protocol::kAutoSendSettingKey);
  if (!row || !*row) return {};
  auto rules = protocol::deserialize_rules(**row);
  if (!rules) return {};
  return std::move(*rules);
}

Status save_autosend_rules(Engine& engine) {
  // The text is made under the rules lock, which is released before the database lock is taken.
  std::string text = engine.rules().with([](const auto& rules) { return protocol::serialize_rules(rules); });
  return engine.with_db([&](db::Db& db) { return db.put_setting(protocol::kAutoSendSettingKey, text); });
}

void remove_device_autosend_rules(Engine& engine, std::string_view device_id) {
  engine.rules().with([&](auto& rules) { std::erase_if(rules, [&](const auto& r) { return r.device == device_id; }); });
  if (auto saved = save_autosend_rules(engine); !saved) {
    log::get("kovalin_core::transfer::autosend")->warn("save rules: {}", saved.error().text());
  }
}

}  // namespace kovalin::engine
