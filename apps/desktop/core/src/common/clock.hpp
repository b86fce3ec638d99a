#pragma once
// Time. `now_millis` is the one wall clock of the store and the records:
// signed milliseconds since 1970-01-01 UTC, 0 for any earlier time.
// `Clock` lets time-driven code run on a fake clock in tests.
#include <chrono>
#include <cstdint>
#include <memory>

namespace kovalin {

std::int64_t now_millis();

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall clock, milliseconds since 1970 (never negative).
  virtual std::int64_t wall_millis() const = 0;
  // Monotonic clock for waits and durations.
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

// The real clocks of the machine.
std::shared_ptr<Clock> system_clock();

// A clock that moves only when told to.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t wall = 1'700'000'000'000) : wall_(wall) {}
  std::int64_t wall_millis() const override { return wall_; }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(mono_));
  }
  void advance(std::int64_t ms) {
    wall_ += ms;
    mono_ += ms;
  }
  void set_wall(std::int64_t wall) { wall_ = wall; }

 private:
  std::int64_t wall_;
  std::int64_t mono_ = 0;
};

}  // namespace kovalin
