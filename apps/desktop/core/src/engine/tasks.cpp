// The engine's four long-running tasks. What they run belongs to the
// signaling, LAN and transfer code; until that is in place each one waits on
// its own trigger, and the queue worker does only its engine-side duties
// (speed samples, noticing that the machine slept), so the engine runs
// headless with them idle.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>

#include "engine/engine.hpp"

namespace kovalin::engine {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

boost::asio::awaitable<void> signaling_service_loop(std::shared_ptr<Engine> engine) {
  auto network = engine->subscribe_network();
  while (co_await network.changed() == WaitResult::changed) {
  }
}

boost::asio::awaitable<void> lan_service_loop(std::shared_ptr<Engine> engine) {
  auto network = engine->subscribe_network();
  while (co_await network.changed() == WaitResult::changed) {
  }
}

boost::asio::awaitable<void> queue_worker(std::shared_ptr<Engine> engine) {
  std::int64_t last_wake = engine->clock().wall_millis();
  for (;;) {
    // A 500 ms tick, or earlier when queue_wake is notified.
    auto woke = co_await (engine->clock().sleep_for(500ms) || engine->queue_wake().wait());
    (void)woke;
    // A wall clock far ahead of the last wake: the machine slept, so every
    // session and the signaling and LAN services start afresh.
    const std::int64_t now = engine->clock().wall_millis();
    if (now - last_wake >= kSleepJumpMs) {
      engine->close_all_sessions();
      engine->bump_network_rev();
    }
    last_wake = now;
    if (engine->sample_speeds()) engine->mark_changed();
  }
}

boost::asio::awaitable<void> autosend_task(std::shared_ptr<Engine> engine) {
  for (;;) {
    // (g++ 12 miscompiles `if (!co_await ...) co_return;` here: keep the
    // awaited value in a variable.)
    const bool slept = co_await engine->clock().sleep_for(3s);
    if (!slept) break;
  }
  co_return;
}

}  // namespace kovalin::engine
