#pragma once
// When a transfer may be tried again: the back-off after a lost connection,
// and the queue worker's rule for which waiting sends to start.
//
// The engine operations that set a due time (schedule_retry,
// resume_peer_transfers, poke_transfer) are Engine members defined in
// retry.cpp. Each takes a handle's mutex only briefly; resume_peer_transfers
// takes it inside the transfer table's (the engine's lock order). None waits
// and none fails.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/transfer_handle.hpp"

namespace kovalin::engine {

// Seconds to wait before the next attempt, by the retries already scheduled.
inline constexpr std::array<std::int64_t, 6> kRetryDelaysSeconds{1, 2, 5, 10, 20, 30};

// The wait before a retry once `attempts` retries were scheduled, in ms.
std::int64_t retry_delay_ms(std::uint32_t attempts);

// How soon a transfer whose peer came back is tried again.
inline constexpr std::int64_t kPeerSeenDelayMs = 300;

// Outgoing, no task running it, not paused by the user, "pending" or
// "interrupted", and `next_attempt` not after `now_ms`.
bool is_due(TransferHandle& handle, std::int64_t now_ms);

// The due handles to start now: oldest first, skipping those whose peer is
// not reachable, while fewer than `limit` outgoing transfers run (started
// and not "paused").
std::vector<std::shared_ptr<TransferHandle>> transfers_to_start(
    std::span<const std::shared_ptr<TransferHandle>> handles, std::int64_t now_ms, std::uint32_t limit,
    const std::function<bool(std::string_view peer_id)>& reachable);

}  // namespace kovalin::engine
