/*
 * Keeps the changing figures of transfers current and copies them to the database. Progress lives
 * in the atomic `done_counter`, while the speed and the user's pause flag sit under the handle's
 * mutex. The engine members find or walk the handles in the table, change them, and persist a
 * copy. Partial files are removed on the blocking pool.
 */
#include "engine/transfer_status.hpp"

#include <algorithm>
#include <system_error>

#include "engine/engine.hpp"
#include "validation/path.hpp"

namespace kovalin::engine {

bool sample_speed(TransferHandle& handle, Clock::TimePoint now) {
  return handle.with([&](TransferHandle::Live& l) {
    const std::uint64_t done = handle.done_counter.load();
    if (l.record.status == model::TransferStatus::Transferring) {
      const double dt = std::chrono::duration<double>(now - l.last_sample_at).count();
      // Returns before the sample point moves, so these bytes count in the next sample.
      if (dt < 0.2) return true;
      // `take_back_done` may have lowered the counter since the last sample; that counts as no
      // movement instead of wrapping.
      const std::uint64_t moved = done > l.last_sample_done ? done - l.last_sample_done : 0;
      const double rate = static_cast<double>(moved) / dt;
      // With an old speed of 1,000 and a new rate of 2,000 the result is 1,300.
      l.record.speed = l.record.speed == 0 ? rate : 0.3 * rate + 0.7 * l.record.speed;
      l.last_sample_at = now;
      l.last_sample_done = done;
      return true;
    }
    // True only for the sample that clears a speed, so idle transfers do not keep marking the UI
    // changed.
    const bool had_speed = l.record.speed != 0;
    l.record.speed = 0;
    l.last_sample_at = now;
    l.last_sample_done = done;
    return had_speed;
  });
}

void take_back_done(TransferHandle& handle, std::uint64_t bytes) {
  std::uint64_t current = handle.done_counter.load();
  // A failed exchange reloads `current`, so the floor at 0 is worked out again from the newest
  // count.
  while (!handle.done_counter.compare_exchange_weak(current, current > bytes ? current - bytes : 0)) {
  }
}

// ------------------------------------------------------------ engine operations

void Engine::add_transfer(std::shared_ptr<TransferHandle> handle) {
  // Copied before the handle is moved away in the same call. A handle already stored under this id
  // is replaced.
  std::string id = handle->id;
  transfers_.with([&](TransferTable& t) { t.insert_or_assign(std::move(id), std::move(handle)); });
}

void Engine::persist_transfer(TransferHandle& handle) {
  // Record and flag are copied together under the mutex, which is released before the database is
  // used.
  auto [copy, user_paused] =
      handle.with([](TransferHandle::Live& l) { return std::pair{l.record, l.user_paused}; });
  copy.done_bytes = std::min(copy.total_size, handle.done_counter.load());
  (void)db_.with([&](db::Db& db) { return db.update_transfer(copy, user_paused); });
  mark_changed();
}

void Engine::pause_transfer(std::string_view id) {
  auto handle = find_transfer(id);
  if (!handle) return;
  // Set before the pause is sent, so a task woken by `control` already finds the flag; persisting
  // afterwards stores it.
  handle->with([](TransferHandle::Live& l) { l.user_paused = true; });
  handle->control.send(kControlPause);
  persist_transfer(*handle);
}

bool Engine::sample_speeds() {
  const auto now = clock_->monotonic();
  bool changed = false;
  // The sample comes first in the `||`, otherwise handles after the first change would be skipped.
  for (auto& h : transfer_handles()) changed = sample_speed(*h, now) || changed;
  return changed;
}

void Engine::remove_partial_files(std::string_view id) {
  auto row = db_.with([&](db::Db& db) {
    auto got = db.get_transfer(id);
    (void)db.delete_transfer_chunks(id);
    return got ? std::move(*got) : std::nullopt;
  });
  // Only received transfers with a destination have a partial folder to remove.
  if (!row || row->record.direction != "receive" || row->dest_dir.empty()) return;
  // The id came from the peer's offer: it must name one folder below the
  // partial folder, never a path of its own.
  auto segments = validation::split_relative_path(row->record.id);
  // An id such as "a/b" is not a single segment and stops here.
  if (!segments || segments->size() != 1) return;
  auto folder = std::filesystem::path(row->dest_dir) / ".kovalin-partial" / row->record.id;
  // The job owns the path because it may run after this function has returned. With `ec`, a failed
  // removal does not throw.
  blocking_->post([folder = std::move(folder)] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
}

}  // namespace kovalin::engine
