#pragma once
// The two tasks that carry the engine to the desktop.
//
// State: `desktop_state_emitter` is the per-snapshot step of the shared
// "state" loop (commands/state_events.hpp): for each snapshot, in this
// order, it brings start on boot in line with `startOnBoot` (only when that
// changed, see platform/autostart.hpp), sets the tray's "auto" check mark
// to `autoReceive` and emits "state" to the page.
//
// Events: `forward_engine_events` relays the bus until it closes. A toast
// becomes the UI event "toast" {level, code}; a notice becomes a desktop
// notification, after bringing the window forward for a pairing request.
// Each notice is finished before the next event is taken, so notifications
// and "sound" events leave in bus order; the notification itself is shown
// on the blocking pool, as it may block on D-Bus. A receiver that lagged
// loses the events it missed and goes on. No lock is held across an await.
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "bridge/desktop.hpp"
#include "engine/engine.hpp"
#include "notify/notifier.hpp"
#include "platform/autostart.hpp"
#include "protocol/settings.hpp"
#include "protocol/ui_state.hpp"

namespace kovalin::bridge {

// `boot` may be null (no start-on-boot facility).
std::function<void(const protocol::UiState&)> desktop_state_emitter(Desktop& desktop, platform::StartOnBootSync* boot);

// Gate, texts, "sound" (before the notification), then the notification;
// a failure to show is logged "notification: " at info level under
// kovalin::notify and goes no further.
boost::asio::awaitable<void> show_event_notification(engine::Engine& engine, Desktop& desktop,
                                                     notify::Notifier& notifier, protocol::Settings settings,
                                                     std::string_view kind, std::string title, std::string detail);

// `events` comes from `Engine::subscribe`, taken by the caller before the
// engine can publish anything that should reach the page.
boost::asio::awaitable<void> forward_engine_events(std::shared_ptr<engine::Engine> engine,
                                                   engine::Broadcast<engine::EngineEvent>::Receiver events,
                                                   Desktop& desktop, notify::Notifier& notifier);

}  // namespace kovalin::bridge
