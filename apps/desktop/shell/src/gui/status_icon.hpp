#pragma once
// The tray for desktops without a StatusNotifier watcher but with an XEmbed
// system tray: a GtkStatusIcon (left click shows the window, right click
// opens the menu). `create` fails when no XEmbed tray owns the screen's
// tray selection. GUI thread only.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "common/error.hpp"
#include "tray/menu.hpp"
#include "tray/tray.hpp"

namespace kovalin::gui {

Result<std::unique_ptr<tray::Tray>> create_status_icon_tray(std::vector<tray::MenuEntry> menu, bool auto_ticked,
                                                            GdkPixbuf* icon, tray::TrayHandlers handlers);

}  // namespace kovalin::gui
