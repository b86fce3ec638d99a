#pragma once
// The web-share action handlers (their names in actions.cpp): "startShare"
// {files, upload} shares the staged items (or, with `files` false, nothing,
// taking uploads whatever `upload` says) and "stopShare" ends the running
// share. The share's errors pass through unchanged ("nothing-staged",
// "share-no-network", "share-port", ...). The staged list is locked only
// while its paths are copied; no lock is held across an await.
#include <boost/asio/awaitable.hpp>

#include "commands/actions.hpp"

namespace kovalin::commands::share_actions {

boost::asio::awaitable<Reply> start_share(const ActionCall& call);
boost::asio::awaitable<Reply> stop_share(const ActionCall& call);

}  // namespace kovalin::commands::share_actions
