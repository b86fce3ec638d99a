#pragma once
// The live object of one transfer, shared by the engine's transfer table
// and whatever task runs the transfer.
//
// Owns: the transfer's record and its live figures under the handle's own
// mutex (ranked after the table's), a lock-free byte counter, the started
// flag, and the control value (0 continue, 1 pause, 2 cancel) that the task
// running the transfer watches.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/error.hpp"
#include "db/db.hpp"
#include "runtime/lock_rank.hpp"
#include "runtime/watch.hpp"

namespace kovalin::engine {

inline constexpr std::uint8_t kControlContinue = 0;
inline constexpr std::uint8_t kControlPause = 1;
inline constexpr std::uint8_t kControlCancel = 2;

class TransferHandle {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // A handle for `record`; `now` is the monotonic instant of its creation.
  static std::shared_ptr<TransferHandle> create(model::TransferRecord record, bool user_paused,
                                                Instant now = std::chrono::steady_clock::now());

  const std::string id;
  const std::string peer_id;
  const bool is_send;
  Watch<std::uint8_t> control;
  std::atomic<bool> started{false};
  std::atomic<std::uint64_t> done_counter{0};

  // Under the handle's mutex.
  struct Live {
    model::TransferRecord record;
    std::chrono::nanoseconds active_time{0};
    std::optional<Instant> running_since;
    Instant last_sample_at;
    std::uint64_t last_sample_done = 0;
    std::int64_t next_attempt = 0;
    std::uint64_t moved_bytes = 0;
    std::uint32_t attempts = 0;
    bool user_paused = false;
  };

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(live_);
  }

  model::TransferStatus status();
  // A copy of the record with `done_bytes` from the counter and the live eta.
  model::TransferRecord record();

  TransferHandle(model::TransferRecord record, bool user_paused, Instant now);

 private:
  RankedMutex mutex_{LockRank::transfer_handle};
  Live live_;
};

// The transition table; true when `from` equals `to`.
bool can_change_to(model::TransferStatus from, model::TransferStatus to);

using TransferTable = std::unordered_map<std::string, std::shared_ptr<TransferHandle>>;

// The unfinished transfers as the table of a new engine: every one that is
// not "pending" is first stored back as "interrupted" (its user-paused flag
// as it was). A database error ends the load. `now` is the monotonic instant
// the handles count their first speed sample from (the engine's clock).
Result<TransferTable> load_active_transfers(db::Db& db, TransferHandle::Instant now);

}  // namespace kovalin::engine
