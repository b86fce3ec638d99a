// The engine's channel types driven on a single-threaded io_context, so
// every wake-up is observed deterministically; plus multi-threaded runs
// for ThreadSanitizer.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "engine/async_test_util.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/notify.hpp"
#include "runtime/queue.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace asio = boost::asio;
using namespace kovalin::engine;
using kovalin::engine::testing::settle;
using kovalin::engine::testing::spawn;

namespace {

// Holds the receiver by reference, so the receiver must outlive the coroutine. The helpers for the
// other channels do the same.
asio::awaitable<std::expected<int, RecvError>> recv_one(Broadcast<int>::Receiver& rx) { co_return co_await rx.recv(); }

// ------------------------------------------------------------- broadcast

TEST(Broadcast, EventSentBeforeSubscribingIsNeverReceived) {
  asio::io_context io;
  Broadcast<int> bus(256);
  // send returns the number of receivers, so 0 means the value went nowhere.
  EXPECT_EQ(bus.send(1), 0u);  // nobody listens: dropped
  auto rx = bus.subscribe();
  // Subscribing starts at the current position; the 1 sent earlier is not kept for newcomers.
  EXPECT_EQ(rx.try_recv().error().kind, RecvError::empty);
  bus.send(2);
  EXPECT_EQ(rx.try_recv().value(), 2);
}

// A full buffer overwrites its oldest values. The receiver learns the number lost through one
// error and then goes on with the oldest value still held.
TEST(Broadcast, ReceiverThatFallsBehindIsToldHowManyItMissed) {
  struct Case {
    const char* name;
    int sent;
    std::uint64_t missed;  // 0: no lag reported
    int first_after;
  };
  // With room for 256 values, sending 257 loses one and reading resumes at 2. Sending 773 loses
  // 773 - 256 = 517, so reading resumes at 518.
  const Case cases[] = {
      {"exactly full", 256, 0, 1},
      {"one over", 257, 1, 2},
      {"far behind", 256 * 3 + 5, 256 * 2 + 5, 256 * 2 + 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Broadcast<int> bus(256);
    auto rx = bus.subscribe();
    for (int i = 1; i <= c.sent; ++i) bus.send(i);
    auto r = rx.try_recv();
    if (c.missed) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind, RecvError::lagged);
      EXPECT_EQ(r.error().missed, c.missed);
      // The lag is reported once; the next call already returns a value.
      r = rx.try_recv();
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.first_after);
    // The rest follows in order, up to the last one sent.
    int expect = c.first_after + 1;
    while ((r = rx.try_recv())) EXPECT_EQ(*r, expect++);
    // The counter ends one past the last value sent, so nothing was missing or added at the end.
    EXPECT_EQ(expect, c.sent + 1);
  }
}

TEST(Broadcast, EveryReceiverGetsEveryValueAtItsOwnPace) {
  Broadcast<std::string> bus(4);
  auto fast = bus.subscribe();
  auto slow = bus.subscribe();
  bus.send("a");
  EXPECT_EQ(fast.try_recv().value(), "a");
  bus.send("b");
  EXPECT_EQ(fast.try_recv().value(), "b");
  // Values taken by the fast receiver are still there for the slow one.
  EXPECT_EQ(slow.try_recv().value(), "a");
  EXPECT_EQ(slow.try_recv().value(), "b");
  EXPECT_EQ(slow.try_recv().error().kind, RecvError::empty);
}

TEST(Broadcast, WaitingReceiverWakesOnSendAndSeesCloseAfterDraining) {
  asio::io_context io;
  // Kept in an optional so that the sending end can be destroyed while the receiver lives on.
  std::optional<Broadcast<int>> bus(std::in_place, 8);
  auto rx = bus->subscribe();
  auto first = spawn(io, recv_one(rx));
  // Runs the coroutine up to its wait. Without this the send would come before the receiver is
  // waiting, and no wake-up would be tested.
  settle(io);
  EXPECT_FALSE(first->done());
  bus->send(7);
  settle(io);
  ASSERT_TRUE(first->done());
  EXPECT_EQ(first->value->value(), 7);

  bus->send(8);
  // The 8 is still unread at this point. It has to be delivered before the receiver is told of the
  // close.
  bus.reset();  // the sending end goes away
  auto second = spawn(io, recv_one(rx));
  settle(io);
  EXPECT_EQ(second->value->value(), 8);
  auto third = spawn(io, recv_one(rx));
  settle(io);
  EXPECT_EQ(third->value->error().kind, RecvError::closed);
}

TEST(Broadcast, DroppedReceiverNoLongerCounts) {
  Broadcast<int> bus(8);
  {
    auto rx = bus.subscribe();
    EXPECT_EQ(bus.send(1), 1u);
  }
  // Destroying the receiver at the end of the block unregisters it, so the next send reports 0
  // again.
  EXPECT_EQ(bus.receiver_count(), 0u);
  EXPECT_EQ(bus.send(2), 0u);
}

// ------------------------------------------------------------- watch

asio::awaitable<WaitResult> wait_changed(Watch<std::uint64_t>::Receiver& rx) { co_return co_await rx.changed(); }

TEST(Watch, SubscriberWaitsForTheNextChangeOnly) {
  asio::io_context io;
  Watch<std::uint64_t> rev(0);
  // A change made before subscribing counts as seen and must not wake the new receiver.
  rev.modify([](auto& v) { ++v; });
  auto rx = rev.subscribe();  // has seen the change above
  auto w = spawn(io, wait_changed(rx));
  settle(io);
  EXPECT_FALSE(w->done());
  rev.modify([](auto& v) { ++v; });
  settle(io);
  ASSERT_TRUE(w->done());
  EXPECT_EQ(*w->value, WaitResult::changed);
  // A watch hands out its current value, here 2 after both changes, not a list of changes.
  EXPECT_EQ(rx.value(), 2u);
}

TEST(Watch, SeveralChangesWhileBusyWakeOnce) {
  asio::io_context io;
  Watch<std::uint64_t> rev(0);
  auto rx = rev.subscribe();
  // All three changes happen before the receiver waits. They leave one unseen state, so the first
  // wait finishes at once.
  for (int i = 0; i < 3; ++i) rev.modify([](auto& v) { ++v; });
  auto w1 = spawn(io, wait_changed(rx));
  settle(io);
  ASSERT_TRUE(w1->done());
  // Returns the latest value and marks it as seen, so the second wait has nothing to report yet.
  EXPECT_EQ(rx.take(), 3u);
  auto w2 = spawn(io, wait_changed(rx));
  settle(io);
  EXPECT_FALSE(w2->done()) << "three changes must wake the receiver once";
  // Shows that the second wait was really waiting and can still be woken.
  rev.send(10);
  settle(io);
  EXPECT_TRUE(w2->done());
}

TEST(Watch, EachReceiverTracksItsOwnVersion) {
  Watch<int> w(0);
  auto a = w.subscribe();
  auto b = w.subscribe();
  w.send(1);
  EXPECT_EQ(a.take(), 1);
  EXPECT_FALSE(a.has_changed());
  // Taking the value through a leaves b's own record of what it has seen unchanged.
  EXPECT_TRUE(b.has_changed());
}

TEST(Watch, ClosedWhenTheSenderGoes) {
  asio::io_context io;
  std::optional<Watch<std::uint64_t>> rev(std::in_place, 0);
  auto rx = rev->subscribe();
  auto w = spawn(io, wait_changed(rx));
  settle(io);
  // Destroying the sender must wake a receiver that is already waiting; otherwise its coroutine
  // would never finish.
  rev.reset();
  settle(io);
  ASSERT_TRUE(w->done());
  EXPECT_EQ(*w->value, WaitResult::closed);
}

// ------------------------------------------------------------- notify

asio::awaitable<bool> wait_notify(Notify& n) { co_return co_await n.wait(); }

TEST(Notify, HoldsOnePermit) {
  asio::io_context io;
  Notify n;
  // Nobody is waiting yet, so the notification is kept as a permit for the next wait.
  n.notify_one();
  n.notify_one();  // folded into the first
  auto first = spawn(io, wait_notify(n));
  settle(io);
  ASSERT_TRUE(first->done());
  EXPECT_TRUE(*first->value);
  auto second = spawn(io, wait_notify(n));
  settle(io);
  EXPECT_FALSE(second->done()) << "two notifications must leave one permit";
  n.notify_one();
  settle(io);
  EXPECT_TRUE(second->done());
}

TEST(Notify, WakesOneWaiterPerNotification) {
  asio::io_context io;
  Notify n;
  auto a = spawn(io, wait_notify(n));
  auto b = spawn(io, wait_notify(n));
  settle(io);
  n.notify_one();
  settle(io);
  // Adds up the two flags, because it does not matter which waiter is woken, just that it is one.
  EXPECT_EQ(int(a->done()) + int(b->done()), 1);
  n.notify_one();
  settle(io);
  EXPECT_TRUE(a->done() && b->done());
}

// ------------------------------------------------------------- queue

asio::awaitable<std::expected<std::string, RecvError>> pop(QueueReceiver<std::string>& rx) { co_return co_await rx.recv(); }

TEST(Queue, KeepsTheOrderOfSends) {
  auto [tx, rx] = make_unbounded_queue<std::string>();
  // A copied sender feeds the same queue, so values from both come out in the order they were
  // sent.
  auto tx2 = tx;
  tx.send("1");
  tx2.send("2");
  tx.send("3");
  for (const char* want : {"1", "2", "3"}) EXPECT_EQ(rx.try_recv().value(), want);
  EXPECT_EQ(rx.try_recv().error().kind, RecvError::empty);
}

// Whichever side closes, values already queued are still delivered, and only then does the
// receiver see the close.
TEST(Queue, CloseSemantics) {
  asio::io_context io;
  struct Case {
    const char* name;
    int action;  // 0: drop all senders; 1: receiver closes
  };
  for (const Case c : {Case{"all senders dropped", 0}, Case{"receiver closed", 1}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_unbounded_queue<std::string>();
    std::optional<QueueSender<std::string>> sender(std::move(tx));
    // With a second sender in play, the queue closes only when both are gone, which is why both
    // are reset below.
    auto copy = std::make_optional(*sender);
    sender->send("queued");
    if (c.action == 0) {
      sender.reset();
      copy.reset();
    } else {
      rx.close();
      EXPECT_TRUE(sender->is_closed());
      // After the receiver closes, a send is refused and returns false, so the value never reaches
      // the queue.
      EXPECT_FALSE(sender->send("refused"));
    }
    auto got = spawn(io, pop(rx));
    settle(io);
    EXPECT_EQ(got->value->value(), "queued") << "queued values drain before close";
    auto end = spawn(io, pop(rx));
    settle(io);
    EXPECT_EQ(end->value->error().kind, RecvError::closed);
  }
}

TEST(Queue, SenderSeesTheReceiverGone) {
  auto [tx, rx] = make_unbounded_queue<int>();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  // The block above moves the receiver into a local that is destroyed at once, and the sender
  // notices without sending anything.
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

TEST(Queue, WaitingReceiverWakesWhenTheLastSenderGoes) {
  asio::io_context io;
  auto [tx, rx] = make_unbounded_queue<std::string>();
  auto w = spawn(io, pop(rx));
  settle(io);
  EXPECT_FALSE(w->done());
  { auto gone = std::move(tx); }
  settle(io);
  ASSERT_TRUE(w->done());
  // The last sender goes while the receiver is already waiting, so the wait itself must end with
  // closed.
  EXPECT_EQ(w->value->error().kind, RecvError::closed);
}

// ------------------------------------------------------------- cancellation

// Every kind of wait, cancelled through the coroutine's slot, returns
// "cancelled" and leaves the channel usable.
TEST(Cancellation, WaitingCoroutineIsCancelled) {
  asio::io_context io;
  Broadcast<int> bus(4);
  auto brx = bus.subscribe();
  Watch<std::uint64_t> rev(0);
  auto wrx = rev.subscribe();
  Notify n;
  auto [qtx, qrx] = make_unbounded_queue<std::string>();

  struct Case {
    const char* name;
    // A function rather than a coroutine, because each case needs two waits: one to cancel and one
    // to receive.
    std::function<asio::awaitable<bool>()> wait;  // true when the wait said "cancelled"
    std::function<void()> then_send;
  };
  // The lambdas must stay in this vector while their coroutines run, since a coroutine made from a
  // lambda reads its captures through the lambda object.
  std::vector<Case> cases = {
      {"broadcast",
       [&]() -> asio::awaitable<bool> {
         auto r = co_await brx.recv();
         co_return !r && r.error().kind == RecvError::cancelled;
       },
       [&] { bus.send(1); }},
      {"watch", [&]() -> asio::awaitable<bool> { co_return co_await wrx.changed() == WaitResult::cancelled; },
       [&] { rev.send(1); }},
      {"notify", [&]() -> asio::awaitable<bool> { co_return !co_await n.wait(); }, [&] { n.notify_one(); }},
      {"queue",
       [&]() -> asio::awaitable<bool> {
         auto r = co_await qrx.recv();
         co_return !r && r.error().kind == RecvError::cancelled;
       },
       [&] { qtx.send("x"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the coroutine is spawned on its slot, and kept alive until the wait has
    // ended.
    asio::cancellation_signal cancel;
    auto w = spawn(io, c.wait(), &cancel);
    settle(io);
    // The wait must be suspended before the signal is sent; a finished one would have nothing to
    // cancel.
    ASSERT_FALSE(w->done());
    cancel.emit(asio::cancellation_type::terminal);
    settle(io);
    ASSERT_TRUE(w->done());
    // Cancellation arrives as an ordinary result, not as an exception.
    ASSERT_FALSE(w->error);
    EXPECT_TRUE(*w->value);
    // A later wait on the same end still gets the next value.
    c.then_send();
    auto again = spawn(io, c.wait());
    settle(io);
    ASSERT_TRUE(again->done());
    // False means the wait did not report cancelled, so the earlier cancellation left no trace on
    // the receiver.
    EXPECT_FALSE(*again->value);
  }
}

// ------------------------------------------------------------- threads

// Senders on plain threads, receivers as coroutines on the runtime: every
// receiver accounts for every value, as received in order or reported lost.
TEST(ChannelsThreaded, BroadcastAcrossThreads) {
  Runtime rt(4);
  std::optional<Broadcast<int>> bus(std::in_place, 256);
  constexpr int kSent = 5000;
  constexpr int kReceivers = 3;
  std::latch finished(kReceivers);
  std::vector<Broadcast<int>::Receiver> rxs;
  // All receivers subscribe before the sender starts, so each must account for all 5000 values.
  // The vector is also complete before coroutines refer to its elements, as growing it would move
  // them.
  for (int i = 0; i < kReceivers; ++i) rxs.push_back(bus->subscribe());
  std::atomic<int> good{0};
  for (auto& rx : rxs) {
    asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          std::uint64_t seen = 0;
          int last = 0;
          bool ordered = true;
          for (;;) {
            auto r = co_await rx.recv();
            if (!r && r.error().kind == RecvError::closed) break;
            if (!r) {
              // A lag adds the number lost. With 300 lost and 4700 received, the count still comes
              // to 5000.
              seen += r.error().missed;
              continue;
            }
            // Values are sent in rising order, so one that is not larger than the last was
            // repeated or out of order.
            if (*r <= last) ordered = false;
            last = *r;
            ++seen;
          }
          if (ordered && seen == kSent) ++good;
          // Counted down after the result is stored, so the main thread finds it once the latch
          // opens.
          finished.count_down();
        },
        asio::detached);
  }
  std::thread sender([&] {
    for (int i = 1; i <= kSent; ++i) bus->send(i);
  });
  // The sender thread uses the bus, so it has to finish before the bus is destroyed.
  sender.join();
  // Closing is what ends the receivers' loops, after they have drained what is left.
  bus.reset();
  // The coroutines refer to locals of this test, so it must not go on before all of them are
  // through.
  finished.wait();
  EXPECT_EQ(good.load(), kReceivers);
}

TEST(ChannelsThreaded, QueueWatchAndNotifyAcrossThreads) {
  Runtime rt(4);
  auto [tx, rx] = make_unbounded_queue<int>();
  Watch<std::uint64_t> rev(0);
  Notify wake;
  constexpr int kPerSender = 2000;
  // One count for each of the three coroutines below.
  std::latch done(3);
  std::atomic<long> sum{0};
  std::atomic<std::uint64_t> last_rev{0};
  std::atomic<bool> woken{false};

  asio::co_spawn(
      rt.executor(),
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await rx.recv();
          // The only way out of the loop is an error, which comes once every sender is gone and
          // the queue is empty.
          if (!r) break;
          sum += *r;
        }
        done.count_down();
      },
      asio::detached);
  asio::co_spawn(
      rt.executor(),
      [&, w = rev.subscribe()]() mutable -> asio::awaitable<void> {
        // Looks at the value before waiting, so the loop also ends if the last change came in
        // before the wait. Several changes may fold into one wake-up, so it compares the value and
        // does not count wake-ups.
        while (w.take() < 2 * kPerSender) {
          if (co_await w.changed() != WaitResult::changed) break;
        }
        last_rev = w.value();
        done.count_down();
      },
      asio::detached);
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        // A notification sent before this coroutine gets here is held as a permit, so it cannot be
        // missed.
        woken = co_await wake.wait();
        done.count_down();
      },
      asio::detached);

  std::vector<std::thread> senders;
  for (int t = 0; t < 2; ++t) {
    // Each thread has its own copy of the sender, which goes away when the thread is finished.
    senders.emplace_back([&, tx = tx]() mutable {
      for (int i = 1; i <= kPerSender; ++i) {
        tx.send(i);
        // Both threads increase the same value, so each step must read and write as one; a lost
        // increase would keep the final value below 4000.
        rev.modify([](auto& v) { ++v; });
        wake.notify_one();
      }
    });
  }
  for (auto& s : senders) s.join();
  { auto last = std::move(tx); }
  // Moving the last sender into the block above closed the queue, which lets the summing coroutine
  // finish.
  done.wait();
  // Each thread sends 1 to 2000, which adds up to 2001000, so both together give 4002000.
  EXPECT_EQ(sum.load(), 2L * kPerSender * (kPerSender + 1) / 2);
  EXPECT_EQ(last_rev.load(), 2u * kPerSender);
  EXPECT_TRUE(woken.load());
}

}  // namespace
