#pragma once
// The tray menu's model, shared by every tray backend: its five entries
// ("open", "folder", the check item "auto", a separator, "quit"), their
// labels (Indonesian exactly when the language at start is "id"; they stay
// as chosen while the program runs) and what choosing one does.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "protocol/settings.hpp"

namespace kovalin::tray {

struct MenuEntry {
  std::string id;  // empty for the separator
  std::string label;
  bool check = false;
};

std::vector<MenuEntry> tray_menu(std::string_view language);

// The "auto" item in one place: its tick follows `autoReceive`, and a click
// inverts the value the settings hold at that moment (never the tick's).
struct AutoReceiveItem {
  static bool ticked(const protocol::Settings& settings);
  static nlohmann::json click_patch(const protocol::Settings& settings);
};

struct MenuActions {
  std::function<void()> show_main_window;
  std::function<void()> open_receive_folder;
  std::function<void()> quit;
};

// Runs the item `id` (matched exactly; any other id does nothing). "auto"
// updates the settings through the engine; a failure is dropped, as the
// next state sets the tick from the stored value again.
void handle_tray_menu(engine::Engine& engine, const MenuActions& actions, std::string_view id);

}  // namespace kovalin::tray
