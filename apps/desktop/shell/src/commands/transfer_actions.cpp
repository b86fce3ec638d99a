/*
 * Reads an action's arguments leniently, runs one engine operation and turns its outcome into a
 * reply. Operations whose status is kept go through null_or, so the page gets null or the error;
 * the two listings are converted to JSON. Pausing, cancelling and unstaging reply null without
 * looking at any outcome.
 */
#include "commands/transfer_actions.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "protocol/ui_views.hpp"

namespace kovalin::commands::transfer_actions {

using Json = nlohmann::json;

boost::asio::awaitable<Reply> pause(const ActionCall& call) {
  call.engine->pause_transfer(arg_text(call.args, "id"));
  co_return Json(nullptr);
}

boost::asio::awaitable<Reply> cancel(const ActionCall& call) {
  call.engine->cancel_transfer(arg_text(call.args, "id"));
  co_return Json(nullptr);
}

boost::asio::awaitable<Reply> stage(const ActionCall& call) {
  std::vector<std::filesystem::path> paths;
  // Texts become paths unchecked, and an empty list is passed on too; the status of stage_paths
  // answers for both.
  for (auto& p : arg_text_list(call.args, "paths")) paths.emplace_back(std::move(p));
  Status staged = co_await call.engine->stage_paths(std::move(paths));
  co_return null_or(staged);
}

boost::asio::awaitable<Reply> unstage(const ActionCall& call) {
  call.engine->unstage(arg_text(call.args, "id"));
  co_return Json(nullptr);
}

boost::asio::awaitable<Reply> clear_staged(const ActionCall& call) {
  // An empty optional stands where unstage passes an id, so no single item is named.
  call.engine->unstage(std::nullopt);
  co_return Json(nullptr);
}

boost::asio::awaitable<Reply> received(const ActionCall& call) {
  auto list = co_await call.engine->received_files();
  // The error has to leave first, because a failed result holds no list to read.
  if (!list) co_return Reply(fail(list.error()));
  co_return protocol::received_files_to_value(*list);
}

// Arguments as named locals: GCC 12 mishandles some temporaries inside a
// co_await expression.
boost::asio::awaitable<Reply> rename_file(const ActionCall& call) {
  std::string id = arg_text(call.args, "id"), name = arg_text(call.args, "name");
  Status renamed = co_await call.engine->rename_received_file(std::move(id), std::move(name));
  co_return null_or(renamed);
}

boost::asio::awaitable<Reply> delete_file(const ActionCall& call) {
  std::string id = arg_text(call.args, "id");
  Status deleted = co_await call.engine->delete_received_file(std::move(id));
  co_return null_or(deleted);
}

boost::asio::awaitable<Reply> history(const ActionCall& call) {
  const Json& args = call.args;
  auto rows =
      call.engine->query_history(arg_text(args, "search"), arg_text(args, "direction"), arg_text(args, "status"));
  if (!rows) co_return Reply(fail(rows.error()));
  std::vector<model::TransferRecord> records;
  records.reserve(rows->size());
  // The conversion below takes bare records, so each is moved out of its row; the rows are not
  // read again.
  for (auto& r : *rows) records.push_back(std::move(r.record));
  co_return protocol::transfer_views_to_value(records);
}

boost::asio::awaitable<Reply> clear_history(const ActionCall& call) {
  co_return null_or(call.engine->clear_history(std::nullopt));
}

boost::asio::awaitable<Reply> delete_history(const ActionCall& call) {
  // The same engine call as in clear_history, narrowed to one id.
  co_return null_or(call.engine->clear_history(arg_text(call.args, "id")));
}

}  // namespace kovalin::commands::transfer_actions
