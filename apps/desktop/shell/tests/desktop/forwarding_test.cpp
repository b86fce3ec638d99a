// The event task and the per-snapshot step on a real engine: what reaches
// the page, the window, the tray tick, start on boot and the notifier, and
// in which order.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge/forwarding.hpp"
#include "engine/engine_fixture.hpp"

namespace kovalin::bridge {
namespace {

using namespace std::chrono_literals;

// Everything the tasks did, as one ordered log of lines.
class Recorder {
 public:
  // Called from the engine's executor while the test thread waits or reads, hence the lock.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    more_.notify_all();
  }
  // Counts lines that arrived before the call as well. After five seconds it returns false, so a
  // lost event fails the test instead of blocking it.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return more_.wait_for(lock, 5s, [&] { return lines_.size() >= n; });
  }
  // Returns a copy, because the event task may still be adding lines.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<std::string> lines_;
};

class FakeDesktop final : public Desktop {
 public:
  explicit FakeDesktop(Recorder& r) : r_(r) {}
  void emit(std::string_view event, std::string payload) override {
    // The state payload is a whole snapshot, so the log keeps only a placeholder; the tests check
    // its place in the order and not its content.
    r_.add(std::string(event) + " " + (event == "state" ? "..." : payload));
  }
  void show_main_window() override { r_.add("show"); }
  void set_auto_receive_check(bool on) override { r_.add(on ? "tick on" : "tick off"); }

 private:
  Recorder& r_;
};

class FakeNotifier final : public notify::Notifier {
 public:
  explicit FakeNotifier(Recorder& r) : r_(r) {}
  bool refuse = false;
  Status show(const std::string& title, const std::string& body) override {
    // Logged before the refusal, so a refused notification still leaves its line.
    r_.add("notify " + title + " | " + body);
    if (refuse) return fail(Error("notifications are off"));
    return {};
  }

 private:
  Recorder& r_;
};

class ForwardingTest : public engine::testing::EngineTest {
 protected:
  void start_events() {
    auto& e = engine();
    // The subscription is taken here, on the calling thread, and not inside the coroutine. Events
    // emitted right after this method are therefore queued even if the coroutine has not run yet.
    boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                          forward_engine_events(engine_, e.subscribe(), desktop_, notifier_), boost::asio::detached);
  }
  void set_notify(nlohmann::json notify) {
    // The language is pinned to English because the tests compare complete notification texts.
    auto r = engine().update_settings({{"language", "en"}, {"notify", std::move(notify)}});
    ASSERT_TRUE(r) << r.error().text();
  }

  // Declared before the two fakes, which keep a reference to it.
  Recorder log_;
  FakeDesktop desktop_{log_};
  FakeNotifier notifier_{log_};
};

// All kinds are switched on; a test that needs a gate closed turns off single flags in the
// returned object.
nlohmann::json flags(bool sound, bool hide_names) {
  return {{"incoming", true}, {"started", true},  {"completed", true},      {"failed", true},
          {"newDevice", true}, {"sound", sound}, {"hideNames", hide_names}};
}

TEST_F(ForwardingTest, EventsLeaveInBusOrder) {
  set_notify(flags(true, false));
  start_events();
  auto& e = engine();
  e.toast("success", "text-copied");
  e.emit(engine::EngineEvent::notice("sent", "a.txt", "Laptop"));
  e.emit(engine::EngineEvent::notice("pairRequest", "Desk", ""));
  e.emit(engine::EngineEvent::notice("started", "b", "Tab"));
  e.toast("error", "disk");
  // Five events give eight lines: one for each toast, two for "sent" (sound, notification), three
  // for "pairRequest" (window, sound, notification) and one for "started".
  ASSERT_TRUE(log_.wait_for(8));
  const std::vector<std::string> want = {
      R"(toast {"level":"success","code":"text-copied"})",
      "sound true",
      "notify File sent | a.txt to Laptop",
      "show",
      "sound true",
      "notify Pairing request | Desk",
      "notify Transfer started | b to Tab",  // no sound for "started"
      R"(toast {"level":"error","code":"disk"})",
  };
  // The wait returns as soon as eight lines exist, so this pause gives a surplus ninth line time
  // to appear and break the comparison.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log_.lines(), want);
}

TEST_F(ForwardingTest, GatedNoticesAreSilentButPairingStillShowsTheWindow) {
  auto off = flags(true, false);
  // This flag gates "pairRequest" as well, so its sound and notification vanish, but showing the
  // window does not depend on it.
  off["incoming"] = false;
  off["completed"] = false;
  set_notify(off);
  start_events();
  auto& e = engine();
  e.emit(engine::EngineEvent::notice("received", "a", "B"));
  e.emit(engine::EngineEvent::notice("pairRequest", "Desk", ""));
  e.emit(engine::EngineEvent::notice("unknownKind", "x", "y"));
  // Works as an end marker: events are handled in order, so once this toast is logged the three
  // notices before it have been dealt with.
  e.toast("info", "done");
  ASSERT_TRUE(log_.wait_for(2));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"show", R"(toast {"level":"info","code":"done"})"}));
}

TEST_F(ForwardingTest, RefusedNotificationGoesNoFurther) {
  // With sound off no sound line comes first, and with names hidden "secret.txt" becomes "File"
  // while the device name stays.
  set_notify(flags(false, true));
  notifier_.refuse = true;
  start_events();
  engine().emit(engine::EngineEvent::notice("failed", "secret.txt", "Laptop"));
  // Shows that the task keeps running after the notifier has returned an error.
  engine().toast("info", "after");
  ASSERT_TRUE(log_.wait_for(2));
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"notify Transfer failed | File, Laptop", R"(toast {"level":"info","code":"after"})"}));
}

TEST_F(ForwardingTest, LaggedTaskLosesTheOldestAndGoesOn) {
  set_notify(flags(false, false));
  auto& e = engine();
  // Subscribed before the toasts are sent, while nothing reads yet, so that all 300 pile up
  // against the bus limit.
  auto rx = e.subscribe();
  // More than the bus holds before the task reads anything.
  for (int i = 0; i < 300; ++i) e.toast("info", "t" + std::to_string(i));
  boost::asio::co_spawn(boost::asio::make_strand(runtime_->executor()),
                        forward_engine_events(engine_, std::move(rx), desktop_, notifier_), boost::asio::detached);
  // The bus keeps the newest 256 of 300 events, so the first 44, t0 to t43, are lost and reading
  // begins at t44.
  ASSERT_TRUE(log_.wait_for(256));
  auto lines = log_.lines();
  EXPECT_EQ(lines.front(), R"(toast {"level":"info","code":"t44"})");
  EXPECT_EQ(lines.back(), R"(toast {"level":"info","code":"t299"})");
}

// A start-on-boot facility that only counts.
class CountingBoot final : public platform::StartOnBoot {
 public:
  int sets = 0;
  bool registered = false;
  Result<bool> is_registered() override { return registered; }
  Status set_registered(bool on) override {
    ++sets;
    registered = on;
    return {};
  }
};

TEST_F(ForwardingTest, EachSnapshotSyncsBootThenTicksThenEmits) {
  CountingBoot boot;
  platform::StartOnBootSync sync(boot);
  auto step = desktop_state_emitter(desktop_, &sync);
  auto state = engine().snapshot();
  state.settings.startOnBoot = true;
  state.settings.autoReceive = true;
  // The step runs directly on the test thread, so the log can be read without waiting.
  step(state);
  state.settings.autoReceive = false;
  step(state);
  // The first snapshot registers, as the facility starts unregistered. The second one changes only
  // autoReceive, so start on boot is not set again.
  EXPECT_EQ(boot.sets, 1);
  EXPECT_TRUE(boot.registered);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{"tick on", "state ...", "tick off", "state ..."}));
}

}  // namespace
}  // namespace kovalin::bridge
