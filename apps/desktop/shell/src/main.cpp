// kovalin: the desktop program. Start-up, in this order: logging; the
// single-instance claim (a second start hands "show" to the running one
// and exits 0), before any display or engine; GTK; the engine; the window
// (hidden), the tray (StatusNotifierItem, else GtkStatusIcon, else none);
// the UI state and event tasks; then the window is shown unless a tray
// exists and startMinimized is on. The GTK main loop runs until "quit" or
// the window's final close; the process then ends at once, since every
// transfer's progress is already stored.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "bridge/desktop.hpp"
#include "bridge/forwarding.hpp"
#include "bridge/router.hpp"
#include "commands/app_handle.hpp"
#include "commands/dispatch.hpp"
#include "commands/engine_config.hpp"
#include "commands/state_events.hpp"
#include "common/log.hpp"
#include "engine/engine.hpp"
#include "runtime/runtime.hpp"
#include "share/lan_hook.hpp"
#include "gui/gui_thread.hpp"
#include "gui/main_window.hpp"
#include "gui/page_source.hpp"
#include "gui/status_icon.hpp"
#include "notify/notifier.hpp"
#include "platform/app_id.hpp"
#include "platform/autostart.hpp"
#include "platform/brand_icon.hpp"
#include "platform/opener.hpp"
#include "platform/single_instance.hpp"
#include "tray/menu.hpp"
#include "tray/status_notifier.hpp"

namespace {

namespace asio = boost::asio;
using namespace kovalin;

[[noreturn]] void could_not_start(const std::string& why) {
  std::fprintf(stderr, "KOVALIN could not start: %s\n", why.c_str());
  std::exit(1);
}

// Dialogs, clipboard and opener for the dispatcher: GTK, on the GUI thread.
class GtkAppHandle final : public commands::AppHandle {};

// The engine tasks' way to the window and the tray: everything is posted to
// the GUI thread, so the tasks never wait on GTK.
class GuiDesktop final : public bridge::Desktop {
 public:
  gui::MainWindow* window = nullptr;
  tray::Tray* tray = nullptr;

  void emit(std::string_view event, std::string payload) override {
    gui::post_to_gui([this, event = std::string(event), payload = std::move(payload)] {
      if (window) window->emit(event, payload);
    });
  }
  void show_main_window() override {
    gui::post_to_gui([this] {
      if (window) window->show();
    });
  }
  void set_auto_receive_check(bool on) override {
    gui::post_to_gui([this, on] {
      if (tray) tray->set_auto_receive_check(on);
    });
  }
};

GdkPixbuf* brand_pixbuf(int size) {
  cairo_surface_t* s = platform::brand_icon_surface(size);
  GdkPixbuf* p = gdk_pixbuf_get_from_surface(s, 0, 0, size, size);
  cairo_surface_destroy(s);
  return p;
}

std::unique_ptr<tray::Tray> build_tray(const protocol::Settings& settings, GdkPixbuf* icon,
                                       tray::TrayHandlers handlers) {
  auto menu = tray::tray_menu(settings.language);
  const bool ticked = tray::AutoReceiveItem::ticked(settings);
  std::string why;
  GError* error = nullptr;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
    auto sni = tray::create_status_notifier_tray(bus, menu, ticked, handlers);
    g_object_unref(bus);
    if (sni) return std::move(*sni);
    why = sni.error().text();
  } else {
    why = std::string("no session bus: ") + (error ? error->message : "unknown");
    if (error) g_error_free(error);
  }
  auto icon_tray = gui::create_status_icon_tray(menu, ticked, icon, std::move(handlers));
  if (icon_tray) return std::move(*icon_tray);
  log::get("kovalin")->warn("tray: {}; {}", why, icon_tray.error().text());
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  log::init();
  engine::EngineConfig config = commands::engine_config_from_environment();

  // Before the display and the engine: a second start only hands over.
  std::unique_ptr<platform::InstanceServer> instance;
  if (auto claim = platform::InstanceServer::claim(platform::instance_dir(config.data_dir)); !claim) {
    log::get("kovalin")->warn("single instance: {}", claim.error().text());
  } else if (std::holds_alternative<platform::HandedOver>(*claim)) {
    return 0;
  } else {
    instance = std::move(std::get<std::unique_ptr<platform::InstanceServer>>(*claim));
  }

  g_set_prgname(std::string(platform::kApplicationId).c_str());
  g_set_application_name("KOVALIN");
  if (!gtk_init_check(&argc, &argv)) could_not_start("cannot open the display");

  engine::Runtime runtime;
  engine::EngineDeps deps;
  deps.lan_addresses = share::system_lan_addresses;  // the web share's links
  auto made = engine::Engine::create(std::move(config), runtime, std::move(deps));
  if (!made) could_not_start(made.error().text());
  std::shared_ptr<engine::Engine> engine = std::move(*made);
  const protocol::Settings settings = engine->settings();

  GdkPixbuf* icon = brand_pixbuf(128);
  GtkAppHandle app;
  GuiDesktop desktop;
  std::unique_ptr<tray::Tray> tray;

  gui::WindowHooks hooks;
  hooks.call = [&runtime, &app, engine](bridge::CallRequest request, std::function<void(std::string)> reply) {
    asio::co_spawn(
        runtime.executor(),
        [&app, engine, request = std::move(request), reply = std::move(reply)]() mutable -> asio::awaitable<void> {
          const auto start = std::chrono::steady_clock::now();
          std::string cmd = request.cmd;
          auto result = co_await commands::call_command_body(engine, app, std::move(request.cmd),
                                                             std::move(request.args));
          reply(result ? bridge::ok_reply(*result) : bridge::err_reply(result.error()));
          log::get("kovalin")->debug("bridge: {} answered in {} us", cmd,
                                     std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
        },
        asio::detached);
  };
  hooks.hide_on_close = [&tray, engine] { return tray && engine->settings().closeToTray; };
  hooks.closed = [] { gtk_main_quit(); };
  gui::MainWindow window(gui::embedded_pages(), std::move(hooks), icon);
  desktop.window = &window;

  tray::MenuActions actions;
  actions.show_main_window = [&window] { window.show(); };
  actions.open_receive_folder = [engine] { platform::open_receive_folder(*engine); };
  // Left to an idle turn, so the menu's D-Bus reply goes out first.
  actions.quit = [] {
    g_idle_add(+[](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  };
  tray::TrayHandlers handlers;
  handlers.menu = [engine, actions](std::string_view id) { tray::handle_tray_menu(*engine, actions, id); };
  handlers.activate = [&window] { window.show(); };
  tray = build_tray(settings, icon, std::move(handlers));
  desktop.tray = tray.get();

  if (instance) instance->serve(nullptr, [&window] { window.show(); });

  std::optional<platform::XdgAutostart> autostart;
  if (auto exe = platform::running_executable()) {
    autostart.emplace(platform::autostart_entry_path(), *exe);
  } else {
    log::get("kovalin")->warn("autostart: {}", exe.error().text());
  }
  std::optional<platform::StartOnBootSync> boot;
  if (autostart) boot.emplace(*autostart);
  notify::LibnotifyNotifier notifier("KOVALIN", std::string(platform::kApplicationId));

  asio::co_spawn(asio::make_strand(runtime.executor()),
                 commands::forward_state_events(engine, engine->subscribe_changes(),
                                                bridge::desktop_state_emitter(desktop, boot ? &*boot : nullptr),
                                                nullptr),
                 asio::detached);
  asio::co_spawn(asio::make_strand(runtime.executor()),
                 bridge::forward_engine_events(engine, engine->subscribe(), desktop, notifier), asio::detached);

  if (!(tray && settings.startMinimized)) window.show();
  gtk_main();
  // Nothing needs flushing: transfers, files and chunks are stored as they
  // run. The engine's tasks end with the process.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}
