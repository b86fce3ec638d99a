#include "commands/transfer_actions.hpp"

#include <filesystem>
#include <vector>

#include "commands/args.hpp"
#include "commands/reply.hpp"
#include "protocol/ui_views.hpp"

namespace kovalin::commands {

namespace {

using Json = nlohmann::json;

Reply history(engine::Engine& e, const Json& args) {
  auto rows = e.query_history(arg_text(args, "search"), arg_text(args, "direction"), arg_text(args, "status"));
  if (!rows) return fail(rows.error());
  std::vector<model::TransferRecord> records;
  records.reserve(rows->size());
  for (auto& r : *rows) records.push_back(std::move(r.record));
  return protocol::transfer_views_to_value(records);
}

}  // namespace

boost::asio::awaitable<std::optional<Reply>> dispatch_transfer_action(std::shared_ptr<engine::Engine> engine,
                                                                      const std::string& action, const Json& args) {
  engine::Engine& e = *engine;
  if (action == "pause") {
    e.pause_transfer(arg_text(args, "id"));
    co_return Json(nullptr);
  }
  if (action == "cancel") {
    e.cancel_transfer(arg_text(args, "id"));
    co_return Json(nullptr);
  }
  if (action == "stage") {
    std::vector<std::filesystem::path> paths;
    for (auto& p : arg_text_list(args, "paths")) paths.emplace_back(std::move(p));
    Status staged = co_await e.stage_paths(std::move(paths));
    co_return null_or(staged);
  }
  if (action == "unstage") {
    e.unstage(arg_text(args, "id"));
    co_return Json(nullptr);
  }
  if (action == "clearStaged") {
    e.unstage(std::nullopt);
    co_return Json(nullptr);
  }
  if (action == "received") {
    auto list = co_await e.received_files();
    if (!list) co_return Reply(fail(list.error()));
    co_return protocol::received_files_to_value(*list);
  }
  // Arguments as named locals: GCC 12 mishandles some temporaries inside a
  // co_await expression.
  if (action == "renameFile") {
    std::string id = arg_text(args, "id"), name = arg_text(args, "name");
    Status renamed = co_await e.rename_received_file(std::move(id), std::move(name));
    co_return null_or(renamed);
  }
  if (action == "deleteFile") {
    std::string id = arg_text(args, "id");
    Status deleted = co_await e.delete_received_file(std::move(id));
    co_return null_or(deleted);
  }
  if (action == "history") co_return history(e, args);
  if (action == "clearHistory") co_return null_or(e.clear_history(std::nullopt));
  if (action == "deleteHistory") co_return null_or(e.clear_history(arg_text(args, "id")));
  co_return std::nullopt;
}

}  // namespace kovalin::commands
