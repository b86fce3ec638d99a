#pragma once
// Our StatusNotifierItem: the object "/StatusNotifierItem" on the session
// bus under the name "org.kde.StatusNotifierItem-<pid>-1", registered with
// the StatusNotifierWatcher, with the tooltip "KOVALIN", the brand icon as
// pixmaps, `Activate` (the host's left click) as the primary click, and the
// menu as a com.canonical.dbusmenu object "/MenuBar" (libdbusmenu-glib).
// When the watcher restarts, the item registers again.
//
// `create` fails when no watcher owns its name, or the bus refuses the
// name, the object or the registration; the caller then tries another
// backend. GUI thread only (the default main context).
#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "tray/menu.hpp"
#include "tray/tray.hpp"

namespace kovalin::tray {

class StatusNotifierTray;

Result<std::unique_ptr<Tray>> create_status_notifier_tray(GDBusConnection* bus, std::vector<MenuEntry> menu,
                                                          bool auto_ticked, TrayHandlers handlers);

}  // namespace kovalin::tray
