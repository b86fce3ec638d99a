// kovalin-headless: the engine and the "call" dispatcher over JSON lines,
// for integration tests and outside checks.
//
// Standard input: one request per line, {"cmd": <action name>, "args": <any>}.
// Standard output: one reply line per request, {"ok": <value>} or
// {"err": <text the UI would see>}, and one line per UI event,
// {"event": "toast", "payload": {...}}, and after each change of the state
// revision, at most one per 80 ms, {"event":"state","payload":<snapshot>}
// with the snapshot's event text as the UI gets it. Calls run concurrently on the
// runtime, so replies can come in another order than the requests. When the
// input ends, the calls under way finish, their replies are printed, a
// "state" event covers every change made so far (waiting at most 2 s for
// it), every toast published by then is printed, and the process exits 0.
// A construction failure prints "KOVALIN could not start: <error>" on
// standard error and exits 1.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/call_request.hpp"
#include "commands/dispatch.hpp"
#include "commands/engine_config.hpp"
#include "commands/state_events.hpp"
#include "common/log.hpp"
#include "engine/engine.hpp"
#include "lan/engine_hooks.hpp"
#include "runtime/runtime.hpp"
#include "share/lan_hook.hpp"

namespace {

namespace asio = boost::asio;
using kovalin::engine::Engine;
using Json = nlohmann::json;

class Output {
 public:
  void line(const Json& value) { raw_line(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  // A line already in JSON form, written as it is.
  void raw_line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// The headless stand-in for dialogs, clipboard and opener.
class ScriptedApp final : public kovalin::commands::AppHandle {};

// Counts the calls under way so that the end of input can wait for them.
class Calls {
 public:
  void begin() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void end() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

using EventReceiver = kovalin::engine::Broadcast<kovalin::engine::EngineEvent>::Receiver;

void print_event(const kovalin::engine::EngineEvent& event, Output& out) {
  if (auto* t = std::get_if<kovalin::engine::Toast>(&event.value)) {
    out.line({{"event", "toast"}, {"payload", {{"level", t->level}, {"code", t->code}}}});
  }
}

// Prints the bus's events as they come until the task is cancelled; `done`
// is set once it no longer touches `rx`.
asio::awaitable<void> forward_events(std::shared_ptr<EventReceiver> rx, Output& out, std::promise<void>& done) {
  struct Done {
    std::promise<void>& p;
    ~Done() { p.set_value(); }
  } mark{done};
  try {
    for (;;) {
      auto event = co_await rx->recv();
      if (!event) {
        if (event.error().kind == kovalin::engine::RecvError::lagged) continue;
        break;
      }
      print_event(*event, out);
    }
  } catch (const boost::system::system_error&) {
    // A cancellation that came between two waits.
  }
}

// After the forwarding task has ended: what is still in `rx`.
void print_remaining_events(EventReceiver& rx, Output& out) {
  for (;;) {
    auto event = rx.try_recv();
    if (event) {
      print_event(*event, out);
    } else if (event.error().kind != kovalin::engine::RecvError::lagged) {
      return;
    }
  }
}

}  // namespace

int main() {
  kovalin::log::init();
  // Declared before the runtime: its tasks may use them until it is gone.
  Output out;
  ScriptedApp app;
  Calls calls;
  // The event task's stop (used on its strand only) and its end.
  asio::cancellation_signal stop_events;
  std::promise<void> events_done;
  kovalin::engine::Runtime runtime;
  kovalin::engine::EngineDeps deps;
  // LAN discovery and links only when asked for (KOVALIN_LAN=1): this tool's
  // own tests run it on the machine itself, where nothing may be multicast;
  // the LAN tests ask for it inside network namespaces of their own.
  if (const char* lan = std::getenv("KOVALIN_LAN"); lan && std::string_view(lan) == "1") kovalin::lan::install_lan(deps);
  deps.lan_addresses = kovalin::share::system_lan_addresses;
  auto made = Engine::create(kovalin::commands::engine_config_from_environment(), runtime, std::move(deps));
  if (!made) {
    std::fprintf(stderr, "KOVALIN could not start: %s\n", made.error().text().c_str());
    return 1;
  }
  std::shared_ptr<Engine> engine = std::move(*made);
  // Subscribed before the first request, so no event of a call is missed.
  auto events = std::make_shared<EventReceiver>(engine->subscribe());
  auto events_strand = asio::make_strand(runtime.executor());
  auto events_ended = events_done.get_future();
  asio::co_spawn(events_strand, forward_events(events, out, events_done),
                 asio::bind_cancellation_slot(stop_events.slot(), asio::detached));
  auto progress = std::make_shared<kovalin::commands::StateProgress>();
  asio::co_spawn(asio::make_strand(runtime.executor()),
                 kovalin::commands::forward_state_events(
                     engine, engine->subscribe_changes(),
                     [&out](const kovalin::protocol::UiState& state) {
                       auto message = kovalin::protocol::write_ui_state_json("state", state);
                       out.raw_line(R"({"event":"state","payload":)" + message.payload + "}");
                     },
                     progress),
                 asio::detached);

  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request = Json::parse(text, nullptr, false);
    if (request.is_discarded()) {
      out.line({{"err", "invalid request: not JSON"}});
      continue;
    }
    if (auto bad = kovalin::commands::call_request_error(request)) {
      out.line({{"err", *bad}});
      continue;
    }
    calls.begin();
    asio::co_spawn(
        runtime.executor(),
        [&, engine, cmd = request["cmd"].get<std::string>(), args = request["args"]]() mutable -> asio::awaitable<void> {
          // Ends the call however the body leaves, an exception included:
          // `detached` drops it, and a call never ended stalls the exit.
          struct EndCall {
            Calls& calls;
            ~EndCall() { calls.end(); }
          } end_call{calls};
          auto reply = co_await kovalin::commands::call_command_body(engine, app, std::move(cmd), std::move(args));
          if (reply) {
            out.line({{"ok", std::move(*reply)}});
          } else {
            out.line({{"err", reply.error()}});
          }
        },
        asio::detached);
  }
  calls.wait_idle();
  progress->wait_covered(engine->subscribe_changes().value(), std::chrono::seconds(2));
  // A cancellation landing while the task is between two waits may be
  // missed, so it is repeated until the task has ended.
  do {
    asio::post(events_strand, [&stop_events] { stop_events.emit(asio::cancellation_type::terminal); });
  } while (events_ended.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready);
  // A last turn of the strand: the task's frame is gone and no emit is
  // pending, so the slot's handler can go while the runtime still runs.
  asio::post(events_strand, asio::use_future).get();
  stop_events.slot().clear();
  print_remaining_events(*events, out);
  return 0;
}
