/*
 * Carries engine state and bus events over to the `Desktop` interface. The emitter hands back a
 * callback to be run per snapshot, while the event task loops over the bus and awaits each
 * notice's notification inline. `Desktop`, the notifier and the boot helper are borrowed by
 * reference or pointer, so they must outlive the callback and the tasks; the event task shares
 * ownership of the engine.
 */
#include "bridge/forwarding.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "notify/notice_text.hpp"
#include "tray/menu.hpp"

namespace kovalin::bridge {

std::function<void(const protocol::UiState&)> desktop_state_emitter(Desktop& desktop,
                                                                    platform::StartOnBootSync* boot) {
  return [&desktop, boot](const protocol::UiState& state) {
    if (boot) boot->apply(state.settings.startOnBoot);
    desktop.set_auto_receive_check(tray::AutoReceiveItem::ticked(state.settings));
    desktop.emit("state", protocol::write_ui_state_json("state", state).payload);
  };
}

boost::asio::awaitable<void> show_event_notification(engine::Engine& engine, Desktop& desktop,
                                                     notify::Notifier& notifier, protocol::Settings settings,
                                                     std::string_view kind, std::string title, std::string detail) {
  auto text = notify::compose_notice(settings, kind, title, detail);
  if (!text) co_return;
  // Absent and false differ here: without a value no event is sent, while a held false still emits
  // "false".
  if (text->sound) desktop.emit("sound", *text->sound ? "true" : "false");
  // Capturing by reference works because this coroutine's frame, which holds `text`, stays
  // suspended until the pool has run the lambda.
  Status shown = co_await engine.blocking().run([&notifier, &text] { return notifier.show(text->title, text->body); });
  if (!shown) log::get("kovalin::notify")->info("notification: {}", shown.error().text());
}

boost::asio::awaitable<void> forward_engine_events(std::shared_ptr<engine::Engine> engine,
                                                   engine::Broadcast<engine::EngineEvent>::Receiver events,
                                                   Desktop& desktop, notify::Notifier& notifier) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) {
      // Lag is the one receive error that keeps the loop going; any other ends the task.
      if (event.error().kind == engine::RecvError::lagged) continue;
      co_return;
    }
    if (auto* toast = std::get_if<engine::Toast>(&event->value)) {
      nlohmann::ordered_json payload;
      payload["level"] = std::string(toast->level);
      payload["code"] = toast->code;
      desktop.emit("toast", payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      continue;
    }
    auto& notice = std::get<engine::Notice>(event->value);
    // Read afresh for each notice, so a settings change applies from the next notice on.
    protocol::Settings settings = engine->settings();
    if (notice.kind == "pairRequest") desktop.show_main_window();
    // `kind` is passed as a view, so only title and detail are moved out; `event` stays in this
    // frame until the await ends.
    co_await show_event_notification(*engine, desktop, notifier, std::move(settings), notice.kind,
                                     std::move(notice.title), std::move(notice.detail));
  }
}

}  // namespace kovalin::bridge
