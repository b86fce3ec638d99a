/*
 * Checks when an interrupted transfer is tried again and which waiting transfers may start. The
 * state involved sits in each handle: next attempt time, attempt count and pause flag, all reached
 * through with(). Scheduling a retry pushes the due time into the future, while a seen peer or a
 * poke pulls it forward and wakes the queue. The due rule then reads that state against a given
 * time. Tests move the clock by hand, so due times can be compared to the millisecond.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "async_test_util.hpp"
#include "engine/retry.hpp"
#include "transfer_fixture.hpp"

namespace kovalin::engine {
namespace {

using namespace kovalin::engine::testing;
using model::TransferStatus;

// Reports whether a wait on the Notify finishes at once. A finished wait uses up the permit, so
// tests also call this and drop the result to clear earlier wakes before the step they want to
// observe.
bool has_permit(Notify& n) {
  boost::asio::io_context io;
  auto w = spawn(io, n.wait());
  settle(io);
  return w->done();
}

std::int64_t next_attempt(TransferHandle& h) {
  return h.with([](TransferHandle::Live& l) { return l.next_attempt; });
}
std::uint32_t attempts(TransferHandle& h) {
  return h.with([](TransferHandle::Live& l) { return l.attempts; });
}

TEST_F(TransfersTest, EachLostConnectionWaitsLongerUpToHalfAMinute) {
  auto h = plant(transfer_record("t1", "send", TransferStatus::Connecting));
  // Waits in milliseconds for the first, second and later failures in a row. From the sixth on the
  // wait stays at 30000; the seventh entry is there to prove the cap.
  const std::vector<std::int64_t> expected{1000, 2000, 5000, 10000, 20000, 30000, 30000};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // The previous round left the transfer Interrupted. Going back to Connecting makes each round
    // prove the change of status anew.
    ASSERT_TRUE(engine().set_transfer_status(*h, TransferStatus::Connecting, std::nullopt));
    engine().schedule_retry(*h, "connection-lost");
    EXPECT_EQ(next_attempt(*h) - clock_->wall_millis(), expected[i]);
    EXPECT_EQ(attempts(*h), i + 1);
    EXPECT_EQ(h->status(), TransferStatus::Interrupted);
    EXPECT_EQ(stored_status("t1"), "interrupted");
    // Moves to exactly the due time, so the next wait is measured from the new present and not
    // from the first failure.
    clock_->advance(expected[i]);
  }
  EXPECT_EQ(h->record().error, "connection-lost");

  // Accepted by the receiver: the counter starts over.
  h->with([](TransferHandle::Live& l) { l.attempts = 0; });
  engine().schedule_retry(*h, "unreachable");
  // With the counter back at 0 the first step applies again: 1000, not another 30000.
  EXPECT_EQ(next_attempt(*h) - clock_->wall_millis(), 1000);
}

TEST_F(TransfersTest, RetryOnAFinishedTransferMovesTheDueTimeButNotTheStatus) {
  auto h = plant(transfer_record("t1", "send", TransferStatus::Completed));
  // A retry may be asked for after the transfer has ended. The attempt is still counted, but a
  // completed transfer must not fall back to Interrupted.
  engine().schedule_retry(*h, "unreachable");
  EXPECT_EQ(h->status(), TransferStatus::Completed);
  EXPECT_EQ(attempts(*h), 1u);
}

TEST_F(TransfersTest, RetryOfAnIncomingTransferInterruptsItButNeverMakesItDue) {
  auto h = plant(transfer_record("t1", "receive", TransferStatus::Transferring));
  engine().schedule_retry(*h, "connection-lost");
  EXPECT_EQ(h->status(), TransferStatus::Interrupted);
  EXPECT_EQ(h->record().error, "connection-lost");
  // A minute is well past the longest wait of 30 seconds, so the direction is what keeps this
  // transfer from being due.
  clock_->advance(60'000);
  EXPECT_FALSE(is_due(*h, clock_->wall_millis()));
}

TEST_F(TransfersTest, PeerSeenBringsWaitingTransfersForwardButNotScheduledOnes) {
  const std::int64_t now = clock_->wall_millis();
  auto later = plant(transfer_record("later", "send", TransferStatus::Interrupted));
  auto past = plant(transfer_record("past", "send", TransferStatus::Interrupted));
  auto other_record = transfer_record("other", "send", TransferStatus::Interrupted);
  other_record.peer_id = kOtherPeer;
  auto other = plant(other_record);
  auto tomorrow_record = transfer_record("tomorrow");
  // 24 hours in milliseconds. The planted handle is expected to carry this time as its next
  // attempt.
  tomorrow_record.scheduled_at = now + 86'400'000;
  auto tomorrow = plant(tomorrow_record);
  later->with([&](TransferHandle::Live& l) { l.next_attempt = now + 25'000; });
  past->with([&](TransferHandle::Live& l) { l.next_attempt = now - 5'000; });
  other->with([&](TransferHandle::Live& l) { l.next_attempt = now + 25'000; });

  (void)has_permit(engine().queue_wake());
  engine().resume_peer_transfers(kPeer);
  // The due time becomes the earlier of its present value and now + 300. "later" drops from 25000
  // ahead to 300, while "past" keeps now - 5000, since moving it to now + 300 would delay it.
  EXPECT_EQ(next_attempt(*later), now + 300);
  EXPECT_EQ(next_attempt(*past), now - 5'000);
  // "other" belongs to a different peer, and "tomorrow" has a time chosen for it, so seeing this
  // peer moves neither.
  EXPECT_EQ(next_attempt(*other), now + 25'000);
  EXPECT_EQ(next_attempt(*tomorrow), now + 86'400'000);
  EXPECT_TRUE(has_permit(engine().queue_wake()));
  EXPECT_EQ(later->status(), TransferStatus::Interrupted);  // the worker decides

  clock_->advance(300);
  // The clock now equals the due time exactly, and that already counts as due.
  EXPECT_TRUE(is_due(*later, clock_->wall_millis()));
  EXPECT_FALSE(is_due(*tomorrow, clock_->wall_millis()));

  // A peer without transfers only wakes the worker.
  engine().resume_peer_transfers(std::string(32, 'f'));
  EXPECT_TRUE(has_permit(engine().queue_wake()));
}

TEST_F(TransfersTest, PokeRetriesOnlyAWaitingOutgoingTransferOfThatPeer) {
  struct Case {
    const char* name;
    std::string direction;
    TransferStatus status;
    std::string from;
    bool poked;
  };
  const std::vector<Case> cases{
      {"interrupted and paused by the user", "send", TransferStatus::Interrupted, kPeer, true},
      {"pending", "send", TransferStatus::Pending, kPeer, true},
      {"transferring", "send", TransferStatus::Transferring, kPeer, false},
      {"paused", "send", TransferStatus::Paused, kPeer, false},
      {"another device", "send", TransferStatus::Interrupted, kOtherPeer, false},
      {"incoming", "receive", TransferStatus::Interrupted, kPeer, false},
  };
  // Gives each row its own id, as the transfers of earlier rows stay in the engine.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "t";
    id += std::to_string(n++);
    // The last argument plants the transfer as paused by the user; rows that aren't poked must
    // still show that pause afterwards.
    auto h = plant(transfer_record(id, c.direction, c.status), {}, true);
    // A due time 20 seconds ahead makes the poke visible, because a poke sets it to 0.
    h->with([&](TransferHandle::Live& l) { l.next_attempt = clock_->wall_millis() + 20'000; });
    (void)has_permit(engine().queue_wake());
    engine().poke_transfer(c.from, id);
    // One flag decides all the checks: a poke lifts the pause, sets control to continue, zeroes
    // the due time and wakes the queue together, or does none of it.
    EXPECT_EQ(h->with([](TransferHandle::Live& l) { return l.user_paused; }), !c.poked);
    EXPECT_EQ(h->control.value(), c.poked ? kControlContinue : kControlPause);
    EXPECT_EQ(next_attempt(*h) == 0, c.poked);
    EXPECT_EQ(has_permit(engine().queue_wake()), c.poked);
    // Even a successful poke leaves the status alone.
    EXPECT_EQ(h->status(), c.status);
  }
  engine().poke_transfer(kPeer, "no-such-transfer");
  EXPECT_FALSE(has_permit(engine().queue_wake()));
}

TEST_F(TransfersTest, DueRuleStartsOldestReachableWithinTheLimit) {
  const std::int64_t now = clock_->wall_millis();
  auto make = [&](const char* id, TransferStatus s, std::int64_t created, std::string dir = "send",
                  const std::string& peer = kPeer) {
    auto r = transfer_record(id, dir, s, created);
    r.peer_id = peer;
    return plant(r);
  };
  // Creation times differ from planting order, so the results can only come out right by sorting
  // on age. The transfers meant to be left out were all created before "old" (5 to 50 against
  // 100), so one that slipped through would come first in the list.
  auto young = make("young", TransferStatus::Pending, 300);
  auto old = make("old", TransferStatus::Interrupted, 100);
  auto middle = make("middle", TransferStatus::Pending, 200);
  auto unreachable = make("unreachable", TransferStatus::Pending, 50, "send", kOtherPeer);
  auto paused_by_user = make("paused-by-user", TransferStatus::Pending, 10);
  paused_by_user->with([](TransferHandle::Live& l) { l.user_paused = true; });
  auto not_yet = make("not-yet", TransferStatus::Interrupted, 20);
  // Due one millisecond after now, for the last check.
  not_yet->with([&](TransferHandle::Live& l) { l.next_attempt = now + 1; });
  auto incoming = make("incoming", TransferStatus::Pending, 30, "receive");
  auto failed = make("failed", TransferStatus::Failed, 40);
  auto running = make("running", TransferStatus::Transferring, 5);
  running->started = true;
  auto running_paused = make("running-paused", TransferStatus::Paused, 6);
  running_paused->started = true;

  auto handles = engine().transfer_handles();
  auto reachable = [](std::string_view peer) { return peer == kPeer; };
  auto ids = [](const std::vector<std::shared_ptr<TransferHandle>>& list) {
    std::vector<std::string> out;
    for (const auto& h : list) out.push_back(h->id);
    return out;
  };
  // One slot is taken by "running"; a paused task holds none.
  EXPECT_EQ(ids(transfers_to_start(handles, now, 3, reachable)), (std::vector<std::string>{"old", "middle"}));
  // "running" uses up the single slot, so nothing may start, although three transfers are ready.
  EXPECT_EQ(ids(transfers_to_start(handles, now, 1, reachable)), std::vector<std::string>{});
  // Nine slots are free but only three transfers qualify. They come in order of creation: 100,
  // 200, 300.
  EXPECT_EQ(ids(transfers_to_start(handles, now, 10, reachable)),
            (std::vector<std::string>{"old", "middle", "young"}));
  // One millisecond later "not-yet" is due, and being created at 20 it goes ahead of "old".
  EXPECT_EQ(ids(transfers_to_start(handles, now + 1, 10, reachable)),
            (std::vector<std::string>{"not-yet", "old", "middle", "young"}));
}

}  // namespace
}  // namespace kovalin::engine
