#include "commands/state_events.hpp"

#include <utility>

namespace kovalin::commands {

void StateProgress::covered(std::uint64_t revision) {
  {
    std::lock_guard lock(mutex_);
    if (revision > covered_) covered_ = revision;
  }
  moved_.notify_all();
}

bool StateProgress::wait_covered(std::uint64_t revision, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return moved_.wait_for(lock, timeout, [&] { return covered_ >= revision; });
}

boost::asio::awaitable<void> forward_state_events(std::shared_ptr<engine::Engine> engine,
                                                  engine::Watch<std::uint64_t>::Receiver changes,
                                                  std::function<void(const protocol::UiState&)> emit,
                                                  std::shared_ptr<StateProgress> progress) {
  // Awaited values are kept in variables: g++ 12 miscompiles a co_await
  // inside an if condition followed by co_return.
  for (;;) {
    const engine::WaitResult woke = co_await changes.changed();
    if (woke != engine::WaitResult::changed) co_return;
    // The revision is read before the snapshot, so the snapshot covers it.
    const std::uint64_t revision = changes.take();
    emit(engine->snapshot());
    if (progress) progress->covered(revision);
    const bool slept = co_await engine->clock().sleep_for(kStateEventPause);
    if (!slept) co_return;
  }
}

}  // namespace kovalin::commands
