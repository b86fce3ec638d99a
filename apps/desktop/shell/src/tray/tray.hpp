#pragma once
// A tray icon with the menu of tray/menu.hpp. Backends: our
// StatusNotifierItem on the session bus (tray/status_notifier.hpp) and
// GtkStatusIcon for XEmbed trays (gui/status_icon.hpp). Every call on the
// GUI thread; the handlers run there too.
#include <functional>
#include <string_view>

namespace kovalin::tray {

struct TrayHandlers {
  std::function<void(std::string_view id)> menu;  // an item was chosen
  std::function<void()> activate;                 // primary click on the icon
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Sets the "auto" tick without running the item's handler.
  virtual void set_auto_receive_check(bool on) = 0;
};

}  // namespace kovalin::tray
