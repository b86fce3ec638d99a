/*
 * Supplies wall time, monotonic time and coroutine waits, either from the machine or from a clock
 * moved by hand. sleep_for adds its duration to the same clock's monotonic time, so it works on
 * both kinds. On the fake clock a waiting coroutine lists a Sleeper that lives in its own frame,
 * and advance sends a wake-up to those that are due. One mutex guards both fake times and the
 * list.
 */
#include "common/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace asio = boost::asio;

namespace kovalin {

std::int64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

asio::awaitable<bool> Clock::sleep_for(std::chrono::milliseconds d) const {
  co_return co_await sleep_until(monotonic() + d);
}

namespace {
class SystemClock final : public Clock {
 public:
  std::int64_t wall_millis() const override { return now_millis(); }
  TimePoint monotonic() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<bool> sleep_until(TimePoint deadline) const override {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // as_tuple delivers a cancelled wait as an error code instead of an exception, which becomes
    // the false result.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }
};
}  // namespace

std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

// One coroutine asleep on a fake clock; the channel carries its single
// wake-up. It leaves the clock's list however its frame ends (also when the
// runtime is torn down with the coroutine still asleep).
struct FakeClock::Sleeper {
  // Room for one buffered wake-up lets advance signal a sleeper that is listed but has not yet
  // reached its receive.
  Sleeper(const FakeClock& c, std::int64_t due, const asio::any_io_executor& ex)
      : clock(c), deadline(due), wake(ex, 1) {}
  ~Sleeper() {
    if (!listed) return;
    std::lock_guard lock(clock.mutex_);
    // Erasing under the lock means advance can never follow a pointer into a frame that is gone.
    std::erase(clock.sleepers_, this);
  }
  const FakeClock& clock;
  std::int64_t deadline;
  bool listed = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

FakeClock::~FakeClock() = default;

std::int64_t FakeClock::wall_millis() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

Clock::TimePoint FakeClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return TimePoint(std::chrono::milliseconds(mono_));
}

asio::awaitable<bool> FakeClock::sleep_until(TimePoint deadline) const {
  auto due = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
  Sleeper sleeper(*this, due, co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    // The due check and the listing share one lock; otherwise advance could move time between them
    // and this sleeper would miss its wake-up. With mono_ at 100, a deadline of 100 returns at
    // once.
    if (due <= mono_) co_return true;
    sleepers_.push_back(&sleeper);
    sleeper.listed = true;
  }
  auto [ec] = co_await sleeper.wake.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

void FakeClock::advance(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  wall_ += ms;
  mono_ += ms;
  for (auto* s : sleepers_) {
    // A woken sleeper stays listed until its frame ends, so it may be signalled again; try_send
    // then just fails if the buffer is full.
    if (s->deadline <= mono_) s->wake.try_send(boost::system::error_code{});
  }
}

void FakeClock::set_wall(std::int64_t wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_.size();
}

}  // namespace kovalin
