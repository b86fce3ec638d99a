/*
 * Checks that sleeps end at their deadline, ignore wall-clock jumps and report cancellation.
 * `start_sleep` spawns a coroutine and polls until it is waiting; a test then moves the fake clock
 * or emits a cancellation and calls `settle`, so that the completion handler can write to `Sleep`.
 * Everything runs on the test's own thread, so fake-clock tests need no real waiting.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

namespace asio = boost::asio;

namespace {

struct Sleep {
  // Empty while the sleep is pending, true once it ran its full time, false when it was cancelled.
  std::optional<bool> result;
};

void start_sleep(asio::io_context& io, const kovalin::Clock& clock, std::chrono::milliseconds d, Sleep& out,
                 asio::cancellation_signal* cancel = nullptr) {
  // The coroutine reads its captures through `body`, a local. The poll below must therefore reach
  // `sleep_for` before this function returns.
  auto body = [&clock, d]() -> asio::awaitable<bool> { co_return co_await clock.sleep_for(d); };
  auto done = [&out](std::exception_ptr, bool r) { out.result = r; };
  if (cancel) {
    asio::co_spawn(io, body(), asio::bind_cancellation_slot(cancel->slot(), done));
  } else {
    asio::co_spawn(io, body(), done);
  }
  // A context that ran out of work is stopped, and without a restart the next poll would run
  // nothing.
  io.restart();
  io.poll();
}

void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

TEST(FakeClock, SleeperWakesOnlyWhenAdvancedToItsDeadline) {
  kovalin::FakeClock clock;  // outlives the sleepers, which the io_context owns
  asio::io_context io;
  Sleep a, b;
  start_sleep(io, clock, std::chrono::milliseconds(500), a);
  start_sleep(io, clock, std::chrono::milliseconds(3000), b);
  EXPECT_EQ(clock.sleepers(), 2u);
  // One millisecond short of the first deadline; the next step reaches exactly 500, which must be
  // enough.
  clock.advance(499);
  settle(io);
  EXPECT_FALSE(a.result);
  clock.advance(1);
  settle(io);
  EXPECT_EQ(a.result, true);
  EXPECT_FALSE(b.result);
  clock.advance(5000);
  settle(io);
  EXPECT_EQ(b.result, true);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(FakeClock, WallJumpDoesNotWakeMonotonicSleepers) {
  kovalin::FakeClock clock(1000);
  asio::io_context io;
  Sleep s;
  start_sleep(io, clock, std::chrono::milliseconds(10), s);
  clock.set_wall(1'000'000);
  settle(io);
  EXPECT_FALSE(s.result);
  EXPECT_EQ(clock.wall_millis(), 1'000'000);
}

TEST(FakeClock, ZeroWaitReturnsAtOnceAndCancelledSleepSaysSo) {
  kovalin::FakeClock clock;  // outlives the sleepers, which the io_context owns
  asio::io_context io;
  Sleep now;
  start_sleep(io, clock, std::chrono::milliseconds(0), now);
  // No advance or settle comes first: the zero wait must finish within the poll of `start_sleep`.
  EXPECT_EQ(now.result, true);

  asio::cancellation_signal cancel;
  Sleep cancelled;
  start_sleep(io, clock, std::chrono::milliseconds(100), cancelled, &cancel);
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_EQ(cancelled.result, false);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(SystemClock, ShortSleepCompletes) {
  asio::io_context io;
  Sleep s;
  start_sleep(io, *kovalin::system_clock(), std::chrono::milliseconds(1), s);
  while (!s.result) io.run_one();
  EXPECT_EQ(s.result, true);
}

}  // namespace
