/*
 * Builds the tray's entries in the chosen language and turns a chosen entry's id back into an
 * action. The ids returned by `tray_menu` are the ones `handle_tray_menu` compares, so both must
 * change together.
 */
#include "tray/menu.hpp"

namespace kovalin::tray {

std::vector<MenuEntry> tray_menu(std::string_view language) {
  // An exact match: "id-ID" or "ID" gets the English labels.
  const bool id = language == "id";
  return {
      {"open", id ? "Buka KOVALIN" : "Open KOVALIN", false},
      {"folder", id ? "Buka folder penerimaan" : "Open receive folder", false},
      {"auto", id ? "Terima otomatis" : "Receive automatically", true},
      {"", "", false},
      {"quit", id ? "Keluar" : "Quit", false},
  };
}

bool AutoReceiveItem::ticked(const protocol::Settings& settings) { return settings.autoReceive; }

nlohmann::json AutoReceiveItem::click_patch(const protocol::Settings& settings) {
  // A partial settings object: with `autoReceive` true it is {"autoReceive": false}.
  return {{"autoReceive", !settings.autoReceive}};
}

void handle_tray_menu(engine::Engine& engine, const MenuActions& actions, std::string_view id) {
  if (id == "open") {
    if (actions.show_main_window) actions.show_main_window();
  } else if (id == "folder") {
    if (actions.open_receive_folder) actions.open_receive_folder();
  } else if (id == "auto") {
    (void)engine.update_settings(AutoReceiveItem::click_patch(engine.settings()));
  } else if (id == "quit") {
    if (actions.quit) actions.quit();
  }
}

}  // namespace kovalin::tray
