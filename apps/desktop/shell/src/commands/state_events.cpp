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
  for (;;) {
    if (co_await changes.changed() != engine::WaitResult::changed) co_return;
    // The revision is read before the snapshot, so the snapshot covers it.
    const std::uint64_t revision = changes.take();
    emit(engine->snapshot());
    if (progress) progress->covered(revision);
    if (!co_await engine->clock().sleep_for(kStateEventPause)) co_return;
  }
}

}  // namespace kovalin::commands
