#pragma once
// The pairing and device-revoking action handlers (their names in
// actions.cpp). Every pairing action replies null at once: progress,
// outcome and errors show in the pairing view of the UI state.
#include <boost/asio/awaitable.hpp>

#include "commands/actions.hpp"

namespace kovalin::commands::pairing_actions {

boost::asio::awaitable<Reply> start(const ActionCall& call);
boost::asio::awaitable<Reply> join(const ActionCall& call);
boost::asio::awaitable<Reply> pair_nearby(const ActionCall& call);
boost::asio::awaitable<Reply> confirm(const ActionCall& call);
boost::asio::awaitable<Reply> close(const ActionCall& call);
boost::asio::awaitable<Reply> revoke_device(const ActionCall& call);

}  // namespace kovalin::commands::pairing_actions
