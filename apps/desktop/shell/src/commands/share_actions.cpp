/*
 * Turns a share request into a list of paths and an upload flag, starts the web share with them on
 * the engine's share host, and replies null or the start's error.
 */
#include "commands/share_actions.hpp"

#include <filesystem>
#include <vector>

#include "commands/args.hpp"
#include "share/server.hpp"

namespace kovalin::commands::share_actions {

boost::asio::awaitable<Reply> start_share(const ActionCall& call) {
  std::vector<std::filesystem::path> paths;
  bool upload = true;  // a share without files always takes uploads
  if (arg_bool(call.args, "files")) {
    upload = arg_bool(call.args, "upload");
    // An empty staged list is not caught here: the start still runs and its status decides the
    // reply.
    for (const auto& item : call.engine->staged()) paths.emplace_back(item.path);
  }
  auto host = call.engine->share_host();
  Status started = co_await share::start_web_share(std::move(host), std::move(paths), upload);
  co_return null_or(started);
}

boost::asio::awaitable<Reply> stop_share(const ActionCall& call) {
  call.engine->stop_share();
  co_return nlohmann::json(nullptr);
}

}  // namespace kovalin::commands::share_actions
