/*
 * Tests the threading layer under the engine: a pool for blocking jobs, a runtime that runs
 * coroutines on its own threads and, when KOVALIN_DEBUG_LOCKS is defined, the checks on lock
 * order. Latches rather than sleeps fix the order between threads, so results don't depend on
 * timing. The lock tests expect the process to abort, which is why they use death tests.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <latch>
#include <string>
#include <thread>

#include "common/clock.hpp"
#include "engine/async_test_util.hpp"
#include "runtime/lock_rank.hpp"
#include "runtime/runtime.hpp"

namespace asio = boost::asio;
using namespace kovalin::engine;
using kovalin::engine::testing::settle;
using kovalin::engine::testing::spawn;

namespace {

TEST(BlockingPool, RunsOffTheRuntimeAndResumesOnIt) {
  asio::io_context io;
  BlockingPool pool(4);
  // This thread calls run_one() below, so it is the one the coroutine must come back to.
  auto io_thread = std::this_thread::get_id();
  auto hop = [&]() -> asio::awaitable<std::string> {
    auto where = co_await pool.run([] { return std::this_thread::get_id(); });
    bool back_home = std::this_thread::get_id() == io_thread;
    co_await pool.run([] {});  // a job without a result
    // Packs both answers into one string, so a failure shows which half went wrong: where the job
    // ran, or where the coroutine resumed.
    co_return std::string(where != io_thread ? "pool" : "io") + (back_home ? "+home" : "+away");
  };
  auto out = spawn(io, hop());
  while (!out->done()) io.run_one();
  EXPECT_EQ(*out->value, "pool+home");
}

TEST(BlockingPool, GrowsOnDemandUpToItsLimit) {
  BlockingPool pool(3);
  EXPECT_EQ(pool.thread_count(), 0u);
  // Holds the jobs back until all eight are posted. No thread can become free meanwhile, so the
  // pool has to grow to 3 and queue the other five.
  std::latch release(1);
  std::atomic<int> ran{0};
  std::latch all_done(8);
  for (int i = 0; i < 8; ++i) {
    pool.post([&] {
      release.wait();
      ++ran;
      // Counted down after the increment, so once all_done opens, ran already holds 8.
      all_done.count_down();
    });
  }
  EXPECT_EQ(pool.thread_count(), 3u) << "more jobs than the limit must queue, not add threads";
  release.count_down();
  all_done.wait();
  EXPECT_EQ(ran.load(), 8);
  EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(BlockingPool, IdleThreadIsReusedInsteadOfGrowing) {
  BlockingPool pool(8);
  for (int i = 0; i < 5; ++i) {
    std::latch done(1);
    pool.post([&] { done.count_down(); });
    // Waiting here keeps at most one unfinished job in the pool, so growth can't come from a
    // backlog.
    done.wait();
  }
  // A thread counts as idle only once it waits again; at most two can exist.
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(BlockingPool, RefusesJobsAfterShutdown) {
  BlockingPool pool(2);
  pool.shutdown();
  EXPECT_FALSE(pool.post([] {}));
}

TEST(Runtime, RunsTasksOnItsThreadsAndTearsDownSuspendedOnes) {
  auto clock = std::make_shared<kovalin::FakeClock>();
  std::latch ran(1);
  {
    Runtime rt(2);
    EXPECT_EQ(rt.thread_count(), 2u);
    asio::co_spawn(
        rt.executor(),
        [&, clock]() -> asio::awaitable<void> {
          ran.count_down();
          co_await clock->sleep_for(std::chrono::hours(1));  // never fires
        },
        asio::detached);
    // Without this the scope could end before the coroutine had run at all. The latch opens just
    // before the sleep, so teardown may meet the task on its way into the sleep or already in it;
    // both must end the same way.
    ran.wait();
  }
  // The suspended task was destroyed with the runtime and left the clock.
  EXPECT_EQ(clock->sleepers(), 0u);
  // The coroutine's lambda holds its own copy of the clock, so a count of 1 shows that its
  // captures were destroyed too.
  EXPECT_EQ(clock.use_count(), 1);
}

#ifdef KOVALIN_DEBUG_LOCKS
TEST(LockRankDeathTest, TakingLocksOutOfOrderAborts) {
  // In this style the child process runs the test binary afresh instead of carrying on from a
  // fork, which is the dependable way when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    LockRank first, second;
    bool dies;
  };
  // Ranks must strictly rise in the order in which locks are taken: a pair that passes one way
  // aborts the other way round, and two locks of equal rank abort as well.
  const Case cases[] = {
      {"online then nearby", LockRank::online, LockRank::nearby, false},
      {"nearby then online", LockRank::nearby, LockRank::online, true},
      {"transfers then handle", LockRank::transfers, LockRank::transfer_handle, false},
      {"handle then transfers", LockRank::transfer_handle, LockRank::transfers, true},
      {"rules then lan status", LockRank::rules, LockRank::lan_status, false},
      {"lan status then signaling status", LockRank::lan_status, LockRank::signaling_status, true},
      {"same rank twice", LockRank::sessions, LockRank::sessions, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto take_both = [&] {
      RankedMutex a(c.first), b(c.second);
      std::lock_guard la(a);
      std::lock_guard lb(b);
    };
    if (c.dies) {
      EXPECT_DEATH(take_both(), "lock order violated");
    } else {
      take_both();
    }
  }
}

TEST(LockRankDeathTest, LockHeldAcrossAWaitAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  asio::io_context io;
  BlockingPool pool(1);
  RankedMutex m(LockRank::staged);
  auto hop_with_lock = [&]() -> asio::awaitable<int> {
    // The guard lives in the coroutine's frame, so the mutex is still held when the coroutine
    // suspends at the co_await. Anyone needing it would wait as long as the job runs.
    std::lock_guard held(m);
    co_await pool.run([] {});
    co_return 0;
  };
  EXPECT_DEATH(
      {
        spawn(io, hop_with_lock());
        io.run_one();
      },
      "held across a blocking-pool hop");
}
#endif

}  // namespace
