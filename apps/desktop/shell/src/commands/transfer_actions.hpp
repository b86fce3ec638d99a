#pragma once
// The action handlers on transfers, staged items, received files and the
// history (their names in actions.cpp). Arguments are read leniently
// (args.hpp); ids, names and search texts are untrusted and checked by the
// engine operations, whose errors pass through unchanged. No lock is held
// across an await.
#include <boost/asio/awaitable.hpp>

#include "commands/actions.hpp"

namespace kovalin::commands::transfer_actions {

boost::asio::awaitable<Reply> pause(const ActionCall& call);
boost::asio::awaitable<Reply> cancel(const ActionCall& call);
boost::asio::awaitable<Reply> stage(const ActionCall& call);
boost::asio::awaitable<Reply> unstage(const ActionCall& call);
boost::asio::awaitable<Reply> clear_staged(const ActionCall& call);
boost::asio::awaitable<Reply> received(const ActionCall& call);
boost::asio::awaitable<Reply> rename_file(const ActionCall& call);
boost::asio::awaitable<Reply> delete_file(const ActionCall& call);
boost::asio::awaitable<Reply> history(const ActionCall& call);
boost::asio::awaitable<Reply> clear_history(const ActionCall& call);
boost::asio::awaitable<Reply> delete_history(const ActionCall& call);

}  // namespace kovalin::commands::transfer_actions
