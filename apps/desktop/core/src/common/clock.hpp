#pragma once
// Time. `now_millis` is the one wall clock of the store and the records:
// signed milliseconds since 1970-01-01 UTC, 0 for any earlier time.
// `Clock` lets time-driven code run on a fake clock in tests: waits go
// through `Clock::sleep_until`, which a `FakeClock` fires from `advance`,
// so no test has to sleep.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kovalin {

std::int64_t now_millis();

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Wall clock, milliseconds since 1970 (never negative).
  virtual std::int64_t wall_millis() const = 0;
  // Monotonic clock for waits and durations.
  virtual TimePoint monotonic() const = 0;
  // Suspends the calling coroutine until `monotonic()` reaches `deadline`.
  // Yields true when the deadline was reached, false when the wait was
  // cancelled through the coroutine's cancellation slot. Never throws.
  virtual boost::asio::awaitable<bool> sleep_until(TimePoint deadline) const = 0;

  boost::asio::awaitable<bool> sleep_for(std::chrono::milliseconds d) const;
};

// The real clocks of the machine.
std::shared_ptr<Clock> system_clock();

// A clock that moves only when told to. Safe to read, advance and sleep on
// from any thread; sleepers whose deadline `advance` reaches are woken on
// their own executors.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t wall = 1'700'000'000'000) : wall_(wall) {}
  ~FakeClock() override;

  std::int64_t wall_millis() const override;
  TimePoint monotonic() const override;
  boost::asio::awaitable<bool> sleep_until(TimePoint deadline) const override;

  // Moves both clocks forward and wakes every sleeper that is now due.
  void advance(std::int64_t ms);
  // Moves only the wall clock (a clock jump, a machine that slept).
  void set_wall(std::int64_t wall);
  // Number of coroutines sleeping on this clock right now.
  std::size_t sleepers() const;

  struct Sleeper;

 private:
  mutable std::mutex mutex_;
  std::int64_t wall_;
  std::int64_t mono_ = 0;
  mutable std::vector<Sleeper*> sleepers_;
};

}  // namespace kovalin
