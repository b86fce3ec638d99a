// The "state" event loop on an engine with a fake clock: a burst of changes
// gives one event, changes during the pause wait for its end and then give
// exactly one more, carrying the latest state.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/state_events.hpp"
#include "engine/engine_fixture.hpp"

namespace kovalin::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class StateEventsTest : public engine::testing::EngineTest {
 protected:
  void start() {
    auto& e = engine();
    progress_ = std::make_shared<StateProgress>();
    boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                          forward_state_events(engine_, e.subscribe_changes(),
                                               [this](const protocol::UiState& s) {
                                                 std::lock_guard lock(mutex_);
                                                 emitted_.push_back(s);
                                                 more_.notify_all();
                                               },
                                               progress_),
                          boost::asio::detached);
  }
  // Waits (real time, bounded) until `n` snapshots were emitted.
  bool wait_emitted(std::size_t n) {
    std::unique_lock lock(mutex_);
    return more_.wait_for(lock, 5s, [&] { return emitted_.size() >= n; });
  }
  std::size_t emitted() {
    std::lock_guard lock(mutex_);
    return emitted_.size();
  }
  protocol::UiState last() {
    std::lock_guard lock(mutex_);
    return emitted_.back();
  }
  // Waits until the loop sleeps on the fake clock (or, with 0, has left it).
  bool wait_sleepers(std::size_t n) {
    for (int i = 0; i < 5000; ++i) {
      if (clock_->sleepers() == n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  std::uint64_t revision() { return engine().subscribe_changes().value(); }

  std::shared_ptr<StateProgress> progress_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<protocol::UiState> emitted_;
};

TEST_F(StateEventsTest, OneEventPerBurstAndTheLatestStateAfterThePause) {
  start();
  auto& e = engine();
  // Nothing changed yet: nothing is emitted.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(emitted(), 0u);

  // A change is emitted at once; then the loop pauses.
  ASSERT_TRUE(e.update_settings(Json{{"speedLimitKb", 1}}));
  ASSERT_TRUE(wait_emitted(1));
  ASSERT_TRUE(wait_sleepers(1));
  EXPECT_EQ(emitted(), 1u);
  EXPECT_EQ(last().settings.speedLimitKb, 1u);
  EXPECT_TRUE(progress_->wait_covered(revision(), 0ms));

  // Changes during the pause: nothing until it ends, then exactly one.
  for (int i = 2; i <= 10; ++i) ASSERT_TRUE(e.update_settings(Json{{"speedLimitKb", i}}));
  EXPECT_FALSE(progress_->wait_covered(revision(), 0ms));
  clock_->advance(79);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(emitted(), 1u);
  clock_->advance(1);
  ASSERT_TRUE(wait_emitted(2));
  EXPECT_EQ(last().settings.speedLimitKb, 10u);
  EXPECT_TRUE(progress_->wait_covered(revision(), 1s));

  // With no further change, the end of the next pause emits nothing.
  ASSERT_TRUE(wait_sleepers(1));
  clock_->advance(80);
  ASSERT_TRUE(wait_sleepers(0));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(emitted(), 2u);

  // And the next change is emitted at once.
  e.mark_changed();
  ASSERT_TRUE(wait_emitted(3));
  EXPECT_EQ(emitted(), 3u);
}

}  // namespace
}  // namespace kovalin::commands
