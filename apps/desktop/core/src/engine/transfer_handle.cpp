/*
 * Keeps the state of one transfer and the rules for its status. A handle is seeded from a stored
 * record; readers then get copies in which the byte counter has been merged. `can_change_to` only
 * judges a move and changes nothing itself. `load_active_transfers` builds the table from the
 * database's unfinished rows.
 */
#include "engine/transfer_handle.hpp"

#include <algorithm>
#include <initializer_list>

namespace kovalin::engine {

TransferHandle::TransferHandle(model::TransferRecord record, bool user_paused, Instant now)
    : id(record.id),
      peer_id(record.peer_id),
      is_send(record.direction == "send"),
      control(user_paused ? kControlPause : kControlContinue),
      done_counter(record.done_bytes) {
  live_.last_sample_at = now;
  // The sample starts at the bytes already done, so a resumed transfer's first speed does not
  // count them as newly moved.
  live_.last_sample_done = record.done_bytes;
  // Without a scheduled time this is 0, which lies before any current wall time, so the transfer
  // does not have to wait.
  live_.next_attempt = record.scheduled_at.value_or(0);
  live_.user_paused = user_paused;
  // Moved last, because the lines above still read `record`.
  live_.record = std::move(record);
}

std::shared_ptr<TransferHandle> TransferHandle::create(model::TransferRecord record, bool user_paused, Instant now) {
  return std::make_shared<TransferHandle>(std::move(record), user_paused, now);
}

model::TransferStatus TransferHandle::status() {
  return with([](Live& l) { return l.record.status; });
}

model::TransferRecord TransferHandle::record() {
  model::TransferRecord r = with([](Live& l) { return l.record; });
  // The counter is read after the mutex is released and may be newer than the copied record. The
  // cap at the total also keeps the subtraction below from wrapping.
  r.done_bytes = std::min(r.total_size, done_counter.load());
  if (r.status == model::TransferStatus::Transferring && r.speed > 1.0) {
    // Seconds left: with 1,000 bytes in total, 400 done and a speed of 200, this gives 3. Speeds
    // of 1 byte per second or less give no estimate.
    r.eta = static_cast<double>(r.total_size - r.done_bytes) / r.speed;
  } else {
    r.eta.reset();
  }
  return r;
}

// Completed and Cancelled are final, while Failed can be left only through Connecting or Resuming.
// Verifying may go back to Transferring, but Completed is reached from Verifying alone.
bool can_change_to(model::TransferStatus from, model::TransferStatus to) {
  using S = model::TransferStatus;
  if (from == to) return true;
  auto any = [to](std::initializer_list<S> allowed) {
    return std::find(allowed.begin(), allowed.end(), to) != allowed.end();
  };
  switch (from) {
    case S::Pending:
      return any({S::Connecting, S::WaitingApproval, S::Transferring, S::Interrupted, S::Failed, S::Cancelled});
    case S::Connecting:
      return any({S::Pending, S::WaitingApproval, S::Transferring, S::Resuming, S::Interrupted, S::Failed,
                  S::Cancelled});
    case S::WaitingApproval:
      return any({S::Transferring, S::Resuming, S::Interrupted, S::Failed, S::Cancelled});
    case S::Transferring:
      return any({S::Paused, S::Interrupted, S::Verifying, S::Failed, S::Cancelled});
    case S::Paused:
      return any({S::Transferring, S::Resuming, S::Interrupted, S::Failed, S::Cancelled});
    case S::Interrupted:
      return any({S::Connecting, S::WaitingApproval, S::Resuming, S::Failed, S::Cancelled});
    case S::Resuming:
      return any({S::Transferring, S::WaitingApproval, S::Interrupted, S::Failed, S::Cancelled});
    case S::Verifying:
      return any({S::Transferring, S::Completed, S::Interrupted, S::Failed, S::Cancelled});
    case S::Completed:
    case S::Cancelled:
      return false;
    case S::Failed:
      return any({S::Connecting, S::Resuming});
  }
  return false;
}

Result<TransferTable> load_active_transfers(db::Db& db, TransferHandle::Instant now) {
  auto rows = db.unfinished_transfers();
  if (!rows) return fail(rows.error());
  TransferTable table;
  for (model::TransferRow& row : *rows) {
    // Pending rows keep their status; any other unfinished one has no task running it in a new
    // engine, so it becomes Interrupted.
    if (row.record.status != model::TransferStatus::Pending) {
      row.record.status = model::TransferStatus::Interrupted;
      if (auto saved = db.update_transfer(row.record, row.user_paused); !saved) return fail(saved.error());
    }
    // The id is copied out first because the record is moved in the same `emplace` call, whose
    // arguments have no fixed order of evaluation.
    std::string id = row.record.id;
    table.emplace(std::move(id), TransferHandle::create(std::move(row.record), row.user_paused, now));
  }
  return table;
}

}  // namespace kovalin::engine
