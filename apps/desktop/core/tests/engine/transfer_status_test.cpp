/*
 * Checks how the engine moves a transfer between statuses and what goes with each move: the
 * handle's record, the stored row, the notices, the change signal and the history revision. A test
 * typically plants a transfer, which stores a row and enters a handle, then subscribes, makes one
 * change and compares the handle with the row read back. Time comes from the fixture's fake clock,
 * so speeds and averages are exact numbers. Tests of restored transfers fill the database before
 * they first call engine(), because the rows are read when the engine starts. The last part covers
 * live speed samples, pause, cancel and the clean-up of partial files.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "engine/transfer_status.hpp"
#include "transfer_fixture.hpp"

namespace kovalin::engine {
namespace {

using namespace kovalin::engine::testing;
using model::TransferStatus;
using namespace std::chrono_literals;

// Takes out what the receiver holds and stops at the first empty try_recv, so it does not wait for
// later events. Drained events are gone: a second call returns just what arrived in between.
std::vector<EngineEvent> drain(Broadcast<EngineEvent>::Receiver& rx) {
  std::vector<EngineEvent> out;
  for (auto e = rx.try_recv(); e; e = rx.try_recv()) out.push_back(*e);
  return out;
}

// Keeps the order of the notices and skips other events. The result holds views, so the tests
// compare it in the same expression that drains the events.
std::vector<std::string_view> notice_kinds(const std::vector<EngineEvent>& events) {
  std::vector<std::string_view> out;
  for (const auto& e : events) {
    if (auto* n = std::get_if<Notice>(&e.value)) out.push_back(n->kind);
  }
  return out;
}

// Casts 0 to kTransferStatusCount - 1, which covers the enum as long as its values run from 0
// without gaps and the count is kept in step.
std::vector<TransferStatus> all_statuses() {
  std::vector<TransferStatus> out;
  for (int i = 0; i < model::kTransferStatusCount; ++i) out.push_back(static_cast<TransferStatus>(i));
  return out;
}

// ------------------------------------------------------------ transition table

TEST_F(TransfersTest, EveryMoveIsAllowedOrRefusedAsTheTableSays) {
  // Maps a status to the statuses it may move to. Staying in place is not listed, since the check
  // below accepts it through from == to. An empty set marks a final status: completed and
  // cancelled cannot be left, while failed can still go to connecting or resuming.
  const std::map<std::string, std::set<std::string>> allowed{
      {"pending", {"connecting", "waitingApproval", "transferring", "interrupted", "failed", "cancelled"}},
      {"connecting",
       {"pending", "waitingApproval", "transferring", "resuming", "interrupted", "failed", "cancelled"}},
      {"waitingApproval", {"transferring", "resuming", "interrupted", "failed", "cancelled"}},
      {"transferring", {"paused", "interrupted", "verifying", "failed", "cancelled"}},
      {"paused", {"transferring", "resuming", "interrupted", "failed", "cancelled"}},
      {"interrupted", {"connecting", "waitingApproval", "resuming", "failed", "cancelled"}},
      {"resuming", {"transferring", "waitingApproval", "interrupted", "failed", "cancelled"}},
      {"verifying", {"transferring", "completed", "interrupted", "failed", "cancelled"}},
      {"completed", {}},
      {"failed", {"connecting", "resuming"}},
      {"cancelled", {}},
  };
  auto& e = engine();
  for (TransferStatus from : all_statuses()) {
    for (TransferStatus to : all_statuses()) {
      const std::string case_name = std::string(model::name(from)) + " -> " + std::string(model::name(to));
      SCOPED_TRACE(case_name);
      // at() throws when a status has no row, so a status added to the enum must get its row in
      // the table too.
      const bool expect = from == to || allowed.at(std::string(model::name(from))).contains(std::string(model::name(to)));
      EXPECT_EQ(can_change_to(from, to), expect);
      // Through the engine, on a handle with no stored row.
      auto h = TransferHandle::create(transfer_record("t", "send", from), false, clock_->monotonic());
      // A copy of the whole record, so a refused move that altered the error, a time stamp or
      // another field would show, not just a changed status.
      const auto before = h->record();
      EXPECT_EQ(e.set_transfer_status(*h, to, std::nullopt), expect);
      if (expect) {
        EXPECT_EQ(h->status(), to);
      } else {
        EXPECT_EQ(h->record(), before);
      }
    }
  }
}

// Pending to completed is missing from the table, so the call returns false. Both subscriptions
// and the revision are taken after plant, which keeps whatever planting itself announces out of
// the comparison.
TEST_F(TransfersTest, RefusedChangeSavesAndAnnouncesNothing) {
  auto h = plant(transfer_record("t1"));
  auto rx = engine().subscribe();
  auto changes = engine().subscribe_changes();
  const auto rev = engine().history_rev();
  EXPECT_FALSE(engine().set_transfer_status(*h, TransferStatus::Completed, "x"));
  EXPECT_EQ(h->status(), TransferStatus::Pending);
  EXPECT_EQ(stored_status("t1"), "pending");
  EXPECT_TRUE(drain(rx).empty());
  EXPECT_FALSE(changes.has_changed());
  EXPECT_EQ(engine().history_rev(), rev);
}

// ------------------------------------------------------------ bookkeeping

TEST_F(TransfersTest, ActiveTimeCountsTransferringAndVerifyingOnly) {
  // The timeline is 4 s transferring, 10 s paused, 2 s transferring and 2 s verifying. Active time
  // is 4 + 2 + 2 = 8 s.
  auto h = plant(transfer_record("t1", "send", TransferStatus::Connecting));
  auto& e = engine();
  const std::int64_t t0 = clock_->wall_millis();
  ASSERT_TRUE(e.set_transfer_status(*h, TransferStatus::Transferring, std::nullopt));
  // moved_bytes and done_counter differ on purpose: the average comes from the moved bytes, 800 /
  // 8 = 100. Using the counter would give 400 / 8 = 50, and using the total 1000 / 8 = 125.
  h->with([](TransferHandle::Live& l) { l.moved_bytes = 800; });
  h->done_counter = 400;
  clock_->advance(4000);
  ASSERT_TRUE(e.set_transfer_status(*h, TransferStatus::Paused, std::nullopt));
  clock_->advance(10000);  // paused: not active
  // The second start comes 14 s after t0. started_at must still be t0 at the end, so entering
  // transferring again may not overwrite it.
  ASSERT_TRUE(e.set_transfer_status(*h, TransferStatus::Transferring, std::nullopt));
  clock_->advance(2000);
  ASSERT_TRUE(e.set_transfer_status(*h, TransferStatus::Verifying, std::nullopt));
  clock_->advance(2000);  // the clock keeps running while verifying
  // Subscribed just before the last move, so the drain below sees the notice of completion and
  // none from the earlier changes.
  auto rx = e.subscribe();
  const auto rev = e.history_rev();
  ASSERT_TRUE(e.set_transfer_status(*h, TransferStatus::Completed, std::nullopt));

  auto r = h->record();
  EXPECT_EQ(r.started_at, t0);  // the first start stays
  EXPECT_EQ(r.completed_at, clock_->wall_millis());
  EXPECT_DOUBLE_EQ(r.avg_speed, 100.0);  // 800 bytes in 8 active seconds
  EXPECT_EQ(r.done_bytes, 1000u);        // completed counts everything
  EXPECT_EQ(h->done_counter.load(), 1000u);
  EXPECT_EQ(r.verification, "verified");
  EXPECT_EQ(r.speed, 0);
  EXPECT_EQ(notice_kinds(drain(rx)), std::vector<std::string_view>{"sent"});
  EXPECT_EQ(e.history_rev(), rev + 1);

  // The lookup result has two layers: the outer one says whether the query worked, the inner one
  // whether there is a row. Both are tested before the row is read.
  auto row = e.with_db([](db::Db& db) { return db.get_transfer("t1"); });
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->record.status, TransferStatus::Completed);
  EXPECT_EQ((*row)->record.done_bytes, 1000u);
  EXPECT_EQ((*row)->record.completed_at, clock_->wall_millis());
}

// Starts from verifying because the table lets it reach completed, failed and cancelled alike. A
// completed transfer is announced by its direction, as received here and as sent in the test
// above. Cancelling raises no notice but still counts as a change of the history.
TEST_F(TransfersTest, FinishedStatusesRaiseTheirNoticeAndTheHistoryRevision) {
  struct Case {
    const char* name;
    std::string direction;
    TransferStatus to;
    std::vector<std::string_view> notices;
  };
  const std::vector<Case> cases{
      {"received", "receive", TransferStatus::Completed, {"received"}},
      {"failed", "send", TransferStatus::Failed, {"failed"}},
      {"cancelled", "send", TransferStatus::Cancelled, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = plant(transfer_record(c.name, c.direction, TransferStatus::Verifying));
    // The cases share one engine, so the receiver and the starting revision are taken anew for
    // each one.
    auto rx = engine().subscribe();
    const auto rev = engine().history_rev();
    ASSERT_TRUE(engine().set_transfer_status(*h, c.to, std::nullopt));
    EXPECT_EQ(notice_kinds(drain(rx)), c.notices);
    EXPECT_EQ(engine().history_rev(), rev + 1);
    EXPECT_EQ(stored_status(c.name), model::name(c.to));
  }
}

// The handle was not marked as started, so cancel_transfer itself moves it to cancelled and saves
// it. With no active time the average speed is 0 rather than the result of a division by zero.
TEST_F(TransfersTest, CancelWhilePendingFinishesWithoutNotice) {
  auto h = plant(transfer_record("t1"));
  auto rx = engine().subscribe();
  const auto rev = engine().history_rev();
  engine().cancel_transfer("t1");
  auto r = h->record();
  EXPECT_EQ(r.status, TransferStatus::Cancelled);
  EXPECT_EQ(r.avg_speed, 0);
  EXPECT_EQ(r.completed_at, clock_->wall_millis());
  EXPECT_TRUE(notice_kinds(drain(rx)).empty());
  EXPECT_EQ(engine().history_rev(), rev + 1);
  EXPECT_EQ(stored_status("t1"), "cancelled");
  EXPECT_EQ(h->control.value(), kControlCancel);
}

TEST_F(TransfersTest, InterruptedAgainReplacesTheErrorOnlyWhenOneIsGiven) {
  auto h = plant(transfer_record("t1", "send", TransferStatus::Connecting));
  auto rx = engine().subscribe();
  ASSERT_TRUE(engine().set_transfer_status(*h, TransferStatus::Interrupted, "unreachable"));
  // The same status with a new error counts as a change: the error is replaced and a second notice
  // goes out.
  ASSERT_TRUE(engine().set_transfer_status(*h, TransferStatus::Interrupted, "connection-lost"));
  EXPECT_EQ(h->record().error, "connection-lost");
  // Subscribed between the second and third call, so has_changed answers for the third alone. That
  // call repeats the status without an error, returns true and changes nothing, which is why just
  // two notices are drained.
  auto changes = engine().subscribe_changes();
  ASSERT_TRUE(engine().set_transfer_status(*h, TransferStatus::Interrupted, std::nullopt));
  EXPECT_EQ(h->record().error, "connection-lost");  // untouched
  EXPECT_FALSE(changes.has_changed());
  EXPECT_EQ(notice_kinds(drain(rx)), (std::vector<std::string_view>{"interrupted", "interrupted"}));
  auto row = engine().with_db([](db::Db& db) { return db.get_transfer("t1"); });
  EXPECT_EQ((*row)->record.error, "connection-lost");

  // A change without an error clears the old one.
  ASSERT_TRUE(engine().set_transfer_status(*h, TransferStatus::Connecting, std::nullopt));
  EXPECT_EQ(h->record().error, std::nullopt);
}

// Failed stamps completed_at like the other finished statuses, but it can be left again. The move
// to connecting has to take back both the time and the error, or a running transfer would look
// finished.
TEST_F(TransfersTest, StartingAFailedTransferAgainClearsItsCompletionTime) {
  auto h = plant(transfer_record("t1", "send", TransferStatus::Transferring));
  ASSERT_TRUE(engine().set_transfer_status(*h, TransferStatus::Failed, "disk"));
  EXPECT_TRUE(h->record().completed_at);
  ASSERT_TRUE(engine().set_transfer_status(*h, TransferStatus::Connecting, std::nullopt));
  EXPECT_EQ(h->record().completed_at, std::nullopt);
  EXPECT_EQ(h->record().error, std::nullopt);
}

TEST_F(TransfersTest, RestoredTransfersComeBackWithTheirPauseAndDueTime) {
  prepare_db();
  {
    // The block ends this connection before engine() is called for the first time in the test, so
    // the engine opens a database that already holds both rows.
    auto db = db::Db::open(db_file(), clock_);
    ASSERT_TRUE(db);
    auto paused = transfer_record("paused", "send", TransferStatus::Paused);
    auto scheduled = transfer_record("scheduled", "send", TransferStatus::Pending);
    scheduled.scheduled_at = clock_->wall_millis() + 60'000;
    for (auto [record, user_paused] : {std::pair{paused, true}, std::pair{scheduled, false}}) {
      model::TransferRow row;
      row.record = record;
      ASSERT_TRUE(db->insert_transfer(row, {}));
      // As in plant, the row goes in first and the update then writes the user's pause.
      ASSERT_TRUE(db->update_transfer(record, user_paused));
    }
  }
  auto paused = engine().find_transfer("paused");
  ASSERT_TRUE(paused);
  // Paused is not kept as a status over a restart. The transfer comes back interrupted, and the
  // pause lives on in the control value, which holds it until the user continues.
  EXPECT_EQ(paused->status(), TransferStatus::Interrupted);
  EXPECT_EQ(paused->control.value(), kControlPause);
  // No attempts counted and no next attempt due.
  EXPECT_EQ(paused->with([](TransferHandle::Live& l) { return std::pair{l.attempts, l.next_attempt}; }),
            (std::pair<std::uint32_t, std::int64_t>{0, 0}));
  auto scheduled = engine().find_transfer("scheduled");
  ASSERT_TRUE(scheduled);
  // A scheduled transfer is held back by time, not by the user: control says continue, and
  // scheduled_at becomes next_attempt, in wall clock milliseconds.
  EXPECT_EQ(scheduled->control.value(), kControlContinue);
  EXPECT_EQ(scheduled->with([](TransferHandle::Live& l) { return l.next_attempt; }), clock_->wall_millis() + 60'000);
}

TEST_F(TransfersTest, RestoredTransfersTakeTheirFirstSpeedSampleOnTheEngineClock) {
  prepare_db();
  {
    auto db = db::Db::open(db_file(), clock_);
    ASSERT_TRUE(db);
    model::TransferRow row;
    row.record = transfer_record("t1", "send", TransferStatus::Transferring);
    ASSERT_TRUE(db->insert_transfer(row, {}));
  }
  auto h = engine().find_transfer("t1");
  ASSERT_TRUE(h);
  // Sets the status straight in the live data, past set_transfer_status, so nothing but the
  // restore has set the starting point of the speed sample.
  h->with([](TransferHandle::Live& l) { l.record.status = TransferStatus::Transferring; });
  h->done_counter = 500;
  clock_->advance(1000);
  engine().sample_speeds();
  // 500 bytes over the 1000 ms advanced give 500 B/s. That works only if the first sample point
  // was taken from the same fake clock; another clock would make the elapsed time meaningless.
  EXPECT_DOUBLE_EQ(h->record().speed, 500.0);
}

// ------------------------------------------------------------ live figures

TEST_F(TransfersTest, SpeedSamplesFollowTheCounterWhileTransferring) {
  auto h = plant(transfer_record("t1", "send", TransferStatus::Transferring));
  auto t = clock_->monotonic();
  h->done_counter = 500;
  // A sample that comes too soon also leaves the starting point alone: the next one still measures
  // 500 bytes over the full second since planting.
  EXPECT_TRUE(sample_speed(*h, t + 100ms));  // too soon: nothing moves
  EXPECT_EQ(h->record().speed, 0);
  EXPECT_TRUE(sample_speed(*h, t + 1000ms));  // first rate taken as is
  EXPECT_DOUBLE_EQ(h->record().speed, 500.0);
  EXPECT_DOUBLE_EQ(*h->record().eta, 1.0);  // 500 left at 500 B/s
  h->done_counter = 600;
  EXPECT_TRUE(sample_speed(*h, t + 2000ms));
  // Later rates are smoothed, with 0.3 for the new one and 0.7 for the old. 600 - 500 = 100 bytes
  // in one second give 30 + 350 = 380 B/s.
  EXPECT_DOUBLE_EQ(h->record().speed, 0.3 * 100 + 0.7 * 500);

  // The counter taken back below the last sample counts as nothing moved.
  take_back_done(*h, 200);
  // The counter went from 600 to 400, below the last sample. The new rate is 0, not negative, so
  // the speed fades to 0.7 * 380 = 266 B/s.
  EXPECT_TRUE(sample_speed(*h, t + 3000ms));
  EXPECT_DOUBLE_EQ(h->record().speed, 0.7 * (0.3 * 100 + 0.7 * 500));
}

TEST_F(TransfersTest, SpeedDropsToZeroOutsideTransferringAndSlowTransfersShowNoEta) {
  auto h = plant(transfer_record("t1", "send", TransferStatus::Transferring));
  auto t = clock_->monotonic();
  h->done_counter = 1;
  // 1 byte in 2 s is 0.5 B/s. The remaining 999 bytes would take 1998 s, and at such a low speed
  // the estimate is left out.
  EXPECT_TRUE(sample_speed(*h, t + 2000ms));
  EXPECT_DOUBLE_EQ(h->record().speed, 0.5);
  EXPECT_EQ(h->record().eta, std::nullopt);  // 0.5 B/s: no estimate
  // Changed directly in the live data, so the old speed is still there for sample_speed to clear.
  h->with([](TransferHandle::Live& l) { l.record.status = TransferStatus::Paused; });
  // Just 100 ms after the last sample, yet the speed drops at once: the minimum gap applies while
  // transferring. The result tells whether anything changed, hence true here and false on the next
  // call.
  EXPECT_TRUE(sample_speed(*h, t + 2100ms));  // had a speed
  EXPECT_EQ(h->record().speed, 0);
  EXPECT_FALSE(sample_speed(*h, t + 2200ms));  // nothing left to change
}

TEST_F(TransfersTest, QueueWorkerSamplesEverySpeedOnItsTick) {
  // Must come before plant, which calls engine() itself; the engine has to be created with its
  // workers running.
  engine(true);
  auto h = plant(transfer_record("t1", "send", TransferStatus::Transferring));
  h->done_counter = 700;
  // The worker runs on real threads while its clock is fake, so each round moves the clock by 500
  // ms and gives the worker 5 ms of real time. It gives up after 400 rounds, about 2 s. Which tick
  // takes the sample is open, so the speed is checked against 0 and not against a fixed rate.
  for (int i = 0; i < 400 && h->record().speed == 0; ++i) {
    clock_->advance(500);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GT(h->record().speed, 0);
}

TEST_F(TransfersTest, TakingBackBytesStopsAtZero) {
  auto h = plant(transfer_record("t1", "receive", TransferStatus::Transferring));
  h->done_counter = 300;
  take_back_done(*h, 100);
  EXPECT_EQ(h->done_counter.load(), 200u);
  // Taking 1000 from 200 has to stop at 0. The counter is unsigned, so a plain subtraction would
  // wrap to a huge number, which the cap at the total would then show as a complete transfer.
  take_back_done(*h, 1000);
  EXPECT_EQ(h->done_counter.load(), 0u);
  EXPECT_EQ(h->record().done_bytes, 0u);  // not 100 %
}

TEST_F(TransfersTest, PersistSavesProgressWithoutTouchingTheRecord) {
  auto h = plant(transfer_record("t1", "send", TransferStatus::Transferring));
  h->done_counter = 5000;  // beyond the total: shown and stored as the total
  auto changes = engine().subscribe_changes();
  // The stored value is worked out from the counter and capped, min(5000, 1000) = 1000. The record
  // inside the handle keeps its own done_bytes of 0, as the last check shows.
  engine().persist_transfer(*h);
  EXPECT_TRUE(changes.has_changed());
  auto row = engine().with_db([](db::Db& db) { return db.get_transfer("t1"); });
  EXPECT_EQ((*row)->record.done_bytes, 1000u);
  EXPECT_EQ(h->with([](TransferHandle::Live& l) { return l.record.done_bytes; }), 0u);
}

// ------------------------------------------------------------ pause and cancel

TEST_F(TransfersTest, PauseMarksTheUserPauseAndTellsTheTask) {
  auto h = plant(transfer_record("t1", "send", TransferStatus::Transferring));
  engine().pause_transfer("nope");  // unknown: nothing
  // Pausing sets the control value and the saved pause mark but leaves the status alone. Saving
  // the mark is what lets a restart bring the pause back.
  engine().pause_transfer("t1");
  EXPECT_EQ(h->control.value(), kControlPause);
  EXPECT_TRUE(h->with([](TransferHandle::Live& l) { return l.user_paused; }));
  EXPECT_EQ(h->status(), TransferStatus::Transferring);  // the task moves it
  auto row = engine().with_db([](db::Db& db) { return db.get_transfer("t1"); });
  EXPECT_TRUE((*row)->user_paused);
}

TEST_F(TransfersTest, CancelOfARunningTransferOnlyTellsItsTask) {
  auto h = plant(transfer_record("t1", "send", TransferStatus::Transferring));
  // Marks the transfer as having a task. This is the difference from cancelling a pending one: the
  // engine now leaves the status and the row to the task and just passes on the request.
  h->started = true;
  engine().cancel_transfer("t1");
  EXPECT_EQ(h->control.value(), kControlCancel);
  EXPECT_EQ(h->status(), TransferStatus::Transferring);
  EXPECT_EQ(stored_status("t1"), "transferring");
}

TEST_F(TransfersTest, CancelOfAnIdleIncomingTransferRemovesItsPartialData) {
  const auto dest = root_ / "recv";
  const std::string id(32, 'c');
  // Partial data of a transfer sits under its destination in a folder named after its id. The
  // destination comes from the stored row, which is why it is passed to plant.
  const auto partial = dest / ".kovalin-partial" / id;
  std::filesystem::create_directories(partial);
  std::ofstream(partial / "0.part") << "data";
  model::TransferFile f;
  f.path = "a.bin";
  f.size = 4;
  auto h = plant(transfer_record(id, "receive", TransferStatus::Interrupted), {f}, false, dest.string());
  // Gives the transfer a stored chunk, so the empty list after the cancel proves a removal.
  ASSERT_TRUE(engine().with_db([&](db::Db& db) { return db.put_chunk(id, 0, 0, model::ChunkHash{}); }));

  engine().cancel_transfer(id);
  EXPECT_EQ(h->status(), TransferStatus::Cancelled);
  auto chunks = engine().with_db([&](db::Db& db) { return db.file_chunks(id, 0); });
  ASSERT_TRUE(chunks);
  EXPECT_TRUE(chunks->empty());
  // The status and the chunk rows are checked right after the call, but the files may go later, so
  // this polls for up to 2 s. The shared parent folder has to stay, since other transfers may use
  // it.
  for (int i = 0; i < 200 && std::filesystem::exists(partial); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_TRUE(std::filesystem::exists(dest / ".kovalin-partial"));
}

TEST_F(TransfersTest, RemovingPartialFilesNeverLeavesThePartialFolder) {
  // An id that is a path of its own is not followed out of the folder.
  const auto dest = root_ / "recv";
  std::filesystem::create_directories(dest / ".kovalin-partial");
  std::filesystem::create_directories(root_ / "victim");
  // Joined to the partial folder, this id leads up through recv to root_ / "victim", the folder
  // created above.
  auto h = plant(transfer_record("../../victim", "receive", TransferStatus::Interrupted), {}, false,
                 dest.string());
  engine().cancel_transfer("../../victim");
  EXPECT_EQ(h->status(), TransferStatus::Cancelled);
  // There is no event to wait for when nothing should happen, so this gives a removal running in
  // the background time to show up before the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(std::filesystem::exists(root_ / "victim"));
}

}  // namespace
}  // namespace kovalin::engine
