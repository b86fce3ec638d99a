#include "engine/history.hpp"

#include "engine/engine.hpp"

namespace kovalin::engine {

Result<std::vector<model::TransferRow>> Engine::query_history(std::string_view search, std::string_view direction,
                                                           std::string_view status) {
  return db_.with([&](db::Db& db) { return db.search_history(search, direction, status); });
}

Status Engine::clear_history(std::optional<std::string_view> id) {
  if (auto hidden = db_.with([&](db::Db& db) { return db.hide_finished_transfers(id); }); !hidden) {
    return fail(hidden.error());
  }
  transfers_.with([&](TransferTable& t) {
    std::erase_if(t, [&](const auto& entry) {
      if (id && entry.first != *id) return false;
      return model::is_finished(entry.second->status());
    });
  });
  bump_history_rev();
  return {};
}

Result<std::string> Engine::export_history_csv() {
  auto rows = query_history("", "all", "all");
  if (!rows) return fail(rows.error());
  return db::write_history_csv(*rows);
}

}  // namespace kovalin::engine
