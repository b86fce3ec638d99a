#include "engine/retry.hpp"

#include <algorithm>

#include "engine/engine.hpp"

namespace kovalin::engine {

using model::TransferStatus;

std::int64_t retry_delay_ms(std::uint32_t attempts) {
  const std::size_t i = std::min<std::size_t>(attempts, kRetryDelaysSeconds.size() - 1);
  return 1000 * kRetryDelaysSeconds[i];
}

namespace {

bool waiting(TransferStatus s) { return s == TransferStatus::Pending || s == TransferStatus::Interrupted; }

}  // namespace

bool is_due(TransferHandle& handle, std::int64_t now_ms) {
  if (!handle.is_send || handle.started.load()) return false;
  return handle.with([&](TransferHandle::Live& l) {
    return !l.user_paused && waiting(l.record.status) && l.next_attempt <= now_ms;
  });
}

std::vector<std::shared_ptr<TransferHandle>> transfers_to_start(
    std::span<const std::shared_ptr<TransferHandle>> handles, std::int64_t now_ms, std::uint32_t limit,
    const std::function<bool(std::string_view peer_id)>& reachable) {
  struct Due {
    std::int64_t created_at;
    std::shared_ptr<TransferHandle> handle;
  };
  std::vector<Due> due;
  std::uint32_t running = 0;
  for (const auto& h : handles) {
    if (!h->is_send) continue;
    if (h->started.load()) {
      if (h->status() != TransferStatus::Paused) ++running;
      continue;
    }
    if (is_due(*h, now_ms)) due.push_back({h->with([](TransferHandle::Live& l) { return l.record.created_at; }), h});
  }
  std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.created_at < b.created_at; });
  std::vector<std::shared_ptr<TransferHandle>> start;
  for (auto& d : due) {
    if (running >= limit) break;
    if (!reachable(d.handle->peer_id)) continue;
    start.push_back(std::move(d.handle));
    ++running;
  }
  return start;
}

// ------------------------------------------------------------ engine operations

void Engine::schedule_retry(TransferHandle& handle, std::optional<std::string_view> error) {
  const std::int64_t now = clock_->wall_millis();
  handle.with([&](TransferHandle::Live& l) {
    l.next_attempt = now + retry_delay_ms(l.attempts);
    ++l.attempts;
  });
  set_transfer_status(handle, TransferStatus::Interrupted, error);
}

void Engine::resume_peer_transfers(std::string_view peer_id) {
  const std::int64_t now = clock_->wall_millis();
  transfers_.with([&](TransferTable& t) {
    for (auto& [id, h] : t) {
      if (h->peer_id != peer_id) continue;
      h->with([&](TransferHandle::Live& l) {
        // A scheduled send keeps its time.
        if (l.record.scheduled_at && *l.record.scheduled_at > now) return;
        l.next_attempt = std::min(l.next_attempt, now + kPeerSeenDelayMs);
      });
    }
  });
  queue_wake_.notify_one();
}

void Engine::poke_transfer(std::string_view from, std::string_view id) {
  auto handle = find_transfer(id);
  if (!handle || !handle->is_send || handle->peer_id != from) return;
  const bool poked = handle->with([](TransferHandle::Live& l) {
    if (!waiting(l.record.status)) return false;
    l.user_paused = false;
    l.next_attempt = 0;
    return true;
  });
  if (!poked) return;
  handle->control.send(kControlContinue);
  queue_wake_.notify_one();
}

}  // namespace kovalin::engine
