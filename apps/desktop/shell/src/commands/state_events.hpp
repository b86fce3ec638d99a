#pragma once
// The UI's "state" events: a fresh, whole snapshot after each change of the
// engine's state revision, at most one per 80 ms. The pause after each
// emission is the throttle; changes that land while a snapshot is built,
// emitted or while the pause runs are folded into the next one, because the
// revision channel keeps only the latest revision. No lock is held across
// an await; `Engine::snapshot` takes the engine's locks one part at a time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>

#include "engine/engine.hpp"
#include "protocol/ui_state.hpp"

namespace kovalin::commands {

inline constexpr std::chrono::milliseconds kStateEventPause{80};

// The revision that the last emitted snapshot covers, so that a host can
// wait until every change so far has reached the UI. Safe from any thread.
class StateProgress {
 public:
  void covered(std::uint64_t revision);
  // True once a snapshot taken at `revision` or later was emitted; false
  // when `timeout` passed first.
  bool wait_covered(std::uint64_t revision, std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable moved_;
  std::uint64_t covered_ = 0;
};

// Runs until the state channel closes or the pause is cancelled. `changes`
// is a receiver of `Engine::subscribe_changes`, taken by the caller before
// anything can change, so that no change slips in before the first wait.
// `emit` gets each snapshot on a runtime thread and must not block.
boost::asio::awaitable<void> forward_state_events(std::shared_ptr<engine::Engine> engine,
                                                  engine::Watch<std::uint64_t>::Receiver changes,
                                                  std::function<void(const protocol::UiState&)> emit,
                                                  std::shared_ptr<StateProgress> progress);

}  // namespace kovalin::commands
