/*
 * Puts a tray icon and its menu on an X11 system tray through GTK. The factory first asks whether
 * a tray exists, then creates the object and fills it in a second step. Clicks on the icon and on
 * menu items leave through the stored handlers, and each item carries its own id string for that.
 * The check item and its signal connection are remembered, so that code can change the tick later
 * without reporting a click.
 */
#include "gui/status_icon.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

// GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray client.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kovalin::gui {
namespace {

// The selection is named after the screen number: screen 0 asks for "_NET_SYSTEM_TRAY_S0". A
// missing display or one that is not X11, such as Wayland, returns false before any Xlib call.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

// The signal connections hold a raw pointer to this object, so it must stay at one address once
// `build` has run.
class StatusIconTray final : public tray::Tray {
 public:
  StatusIconTray(tray::TrayHandlers handlers) : handlers_(std::move(handlers)) {}
  ~StatusIconTray() override {
    if (icon_) g_object_unref(icon_);
    if (menu_) gtk_widget_destroy(menu_);
  }

  void build(const std::vector<tray::MenuEntry>& entries, bool auto_ticked, GdkPixbuf* pixbuf) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& e : entries) {
      GtkWidget* item = nullptr;
      // An empty id marks a separator. It gets no signal connection, so its id never reaches the
      // menu handler.
      if (e.id.empty()) {
        item = gtk_separator_menu_item_new();
      } else if (e.check) {
        item = gtk_check_menu_item_new_with_label(e.label.c_str());
        auto_item_ = item;
        // The first tick is set before "toggled" is connected; the other way round, building the
        // menu would count as a click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), auto_ticked);
        auto_handler_ = g_signal_connect(item, "toggled", G_CALLBACK(&StatusIconTray::on_item), this);
      } else {
        item = gtk_menu_item_new_with_label(e.label.c_str());
        g_signal_connect(item, "activate", G_CALLBACK(&StatusIconTray::on_item), this);
      }
      // The item owns this copy of the id and frees it with itself, so `entries` need not outlive
      // the call.
      g_object_set_data_full(G_OBJECT(item), "kovalin-id", g_strdup(e.id.c_str()), g_free);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);

    icon_ = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
    gtk_status_icon_set_tooltip_text(icon_, "KOVALIN");
    gtk_status_icon_set_title(icon_, "KOVALIN");
    g_signal_connect(icon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer self) {
                       auto* t = static_cast<StatusIconTray*>(self);
                       if (t->handlers_.activate) t->handlers_.activate();
                     }),
                     this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer self) {
                       auto* t = static_cast<StatusIconTray*>(self);
                       gtk_menu_popup(GTK_MENU(t->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                                      button, time);
                     }),
                     this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

  void set_auto_receive_check(bool on) override {
    // A menu built without a check entry has nothing to tick.
    if (!auto_item_) return;
    // Setting the tick from code fires "toggled": block our handler meanwhile.
    g_signal_handler_block(auto_item_, auto_handler_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(auto_item_), on);
    g_signal_handler_unblock(auto_item_, auto_handler_);
  }

 private:
  // "toggled" and "activate" both pass the widget and the user data, so one callback serves both.
  // Only the id is reported: a toggle does not say what the new state is.
  static void on_item(GtkWidget* item, gpointer self) {
    auto* t = static_cast<StatusIconTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kovalin-id"));
    if (id && t->handlers_.menu) t->handlers_.menu(id);
  }

  tray::TrayHandlers handlers_;
  GtkWidget* menu_ = nullptr;
  GtkWidget* auto_item_ = nullptr;
  gulong auto_handler_ = 0;
  GtkStatusIcon* icon_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<tray::Tray>> create_status_icon_tray(std::vector<tray::MenuEntry> menu, bool auto_ticked,
                                                            GdkPixbuf* icon, tray::TrayHandlers handlers) {
  // Asked up front because creating a GtkStatusIcon reports no failure when there is no tray to
  // hold it.
  if (!xembed_tray_present()) return fail(Error("no StatusNotifier watcher and no system tray"));
  auto t = std::make_unique<StatusIconTray>(std::move(handlers));
  t->build(menu, auto_ticked, icon);
  return std::unique_ptr<tray::Tray>(std::move(t));
}

}  // namespace kovalin::gui
