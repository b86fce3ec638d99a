/*
 * Puts the tray icon and its menu on the session bus. `start` does the work in order: check for a
 * watcher, draw the pixmaps, build the menu, export the item, take the bus name, register.
 * Afterwards the object only reacts: hosts read it through `on_property`, clicks arrive in
 * `on_method` or `activated` and go out through the `TrayHandlers`, and a returning watcher
 * triggers a new registration. The bus and menu callbacks hold a raw `this`, so the tray must stay
 * at one address while they are connected.
 */
#include "tray/status_notifier.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "platform/brand_icon.hpp"

namespace kovalin::tray {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The host gets every size and can choose the one nearest its panel. At four bytes per pixel, the
// 22-pixel icon takes 22 × 22 × 4 = 1936 bytes.
constexpr int kPixmapSizes[] = {22, 32, 48, 64};

// The types here are a contract with `on_property`, which must return exactly the declared type
// for each name. Names without a branch there get an empty string, so a new property of another
// type needs its own branch.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Takes over `error` and frees it, so the message is copied out first. `fallback` serves when the
// call failed without setting one.
std::string take_error(GError* error, const char* fallback) {
  std::string why = error ? error->message : fallback;
  if (error) g_error_free(error);
  return why;
}

// An array without elements cannot reveal its type, so the element type is given. The result is
// floating, and the container or reply it goes into takes it over.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* icon_pixmaps() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (int size : kPixmapSizes) {
    auto argb = platform::brand_icon_argb(size);
    // The bytes are copied into the variant, so `argb` may go at the end of each round.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    // "@ay" inserts the ready-made variant and takes its floating reference, so `bytes` needs no
    // unref.
    g_variant_builder_add(&b, "(ii@ay)", size, size, bytes);
  }
  return g_variant_builder_end(&b);
}

}  // namespace

class StatusNotifierTray final : public Tray {
 public:
  // Holds its own reference to the bus for the tray's lifetime. The process id keeps the names of
  // two processes on one bus apart.
  StatusNotifierTray(GDBusConnection* bus, TrayHandlers handlers)
      : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), handlers_(std::move(handlers)) {
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  }

  // Also cleans up after a `start` that failed halfway: each id or pointer still zero or null
  // marks a step not reached. The watch and the exported object go first, because their callbacks
  // use the fields released after them.
  ~StatusNotifierTray() override {
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    for (auto& [item, id] : items_) g_object_unref(item);
    if (server_) g_object_unref(server_);
    if (pixmaps_) g_variant_unref(pixmaps_);
    g_object_unref(bus_);
  }

  // The order matters. Nothing is published unless a watcher exists; the pixmaps and menu are
  // ready before the item that refers to them is exported; and the item and its name exist before
  // the watcher hears of them and hosts start asking.
  Status start(const std::vector<MenuEntry>& menu, bool auto_ticked) {
    if (!watcher_present()) return fail(Error("no StatusNotifier watcher on the session bus"));
    // Sinking the floating reference makes the variant ours, so one drawing of the icon answers
    // every later `IconPixmap` read.
    pixmaps_ = g_variant_ref_sink(icon_pixmaps());
    build_menu(menu, auto_ticked);
    if (auto ok = export_item(); !ok) return ok;
    if (auto ok = own_name(); !ok) return ok;
    if (auto ok = register_with_watcher(); !ok) return ok;
    // A watcher that comes back (a restarted panel) forgets us: register again.
    watch_id_ = g_bus_watch_name_on_connection(
        bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer self) {
          auto* t = static_cast<StatusNotifierTray*>(self);
          // The watch also reports the watcher that was there from the beginning, with which
          // `start` has just registered. The flag skips that first report, so only later
          // appearances register again. A failure then is dropped, as no caller is left to receive
          // it.
          if (t->seen_watcher_) (void)t->register_with_watcher();
          t->seen_watcher_ = true;
        },
        nullptr, this, nullptr);
    return {};
  }

  void set_auto_receive_check(bool on) override {
    // Null when the menu has no check entry.
    if (!auto_item_) return;
    // Setting the state sends no activation, so the handler does not run.
    dbusmenu_menuitem_property_set_int(auto_item_, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       on ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                          : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }

 private:
  // Asks the bus itself rather than the watcher, so the question does not start a service. An
  // error or a timeout after 2 seconds counts as absent.
  bool watcher_present() {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!r) {
      if (error) g_error_free(error);
      return false;
    }
    // "b" writes a `gboolean`, which is as wide as an int. A C++ `bool` here would be overrun.
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return has;
  }

  // Builds the dbusmenu tree under a root that is itself not shown. Parents and server keep their
  // own references, so the ones created here are dropped once handed on. The root is set last,
  // when the tree and its tick are complete.
  void build_menu(const std::vector<MenuEntry>& menu, bool auto_ticked) {
    server_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      // The separator gets only a type: no label, no handler and no place in `items_`.
      if (entry.id.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        if (entry.check) {
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
          // Borrowed: the reference stored in `items_` below keeps the item alive. With several
          // check entries, the last would receive the tick.
          auto_item_ = item;
        }
        // The extra reference keeps the object's address from being reused, which lets `activated`
        // identify an item by its pointer.
        items_.emplace_back(G_OBJECT(g_object_ref(item)), entry.id);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* item, guint, gpointer self) {
                           static_cast<StatusNotifierTray*>(self)->activated(item);
                         }),
                         this);
      }
      dbusmenu_menuitem_child_append(root, item);
      g_object_unref(item);
    }
    set_auto_receive_check(auto_ticked);
    dbusmenu_server_set_root(server_, root);
    g_object_unref(root);
  }

  // Maps the clicked object back to its entry id, so the item made for "folder" calls the menu
  // handler with "folder". An unknown object does nothing.
  void activated(DbusmenuMenuitem* item) {
    for (auto& [object, id] : items_) {
      if (object == G_OBJECT(item)) {
        if (handlers_.menu) handlers_.menu(id);
        return;
      }
    }
  }

  Status export_item() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!node) return fail(Error::message("tray interface", take_error(error, "bad XML")));
    // Static, so that the table outlives this call; the object stays registered long after it
    // returns.
    static const GDBusInterfaceVTable vtable = {&StatusNotifierTray::on_method, &StatusNotifierTray::on_property,
                                                nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go, whether or not the export succeeded.
    g_dbus_node_info_unref(node);
    if (!object_id_) return fail(Error::message("cannot export the tray item", take_error(error, "refused")));
    return {};
  }

  // A refusal can come in two ways: as a D-Bus error, or as a successful call with a reply code
  // other than 1 (primary owner). Because of the flag against queueing, a taken name answers 3
  // instead of putting us in line.
  Status own_name() {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!r) return fail(Error::message("cannot own " + name_, take_error(error, "refused")));
    guint32 reply = 0;
    g_variant_get(r, "(u)", &reply);
    g_variant_unref(r);
    if (reply != 1) return fail(Error("the bus did not give us " + name_));
    return {};
  }

  // Used by `start` and again by the watch callback. Only the bus name is sent, and hosts find the
  // object at its conventional path. The call is synchronous, so a watcher that does not answer
  // can hold the GUI thread for up to 5 seconds.
  Status register_with_watcher() {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher,
                                              "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!r) return fail(Error::message("the StatusNotifier watcher refused the item", take_error(error, "refused")));
    g_variant_unref(r);
    return {};
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // The reply goes out before the handler runs, so the host does not wait while a window opens.
    // None of the declared methods returns values, so an empty reply fits them all; those other
    // than `Activate` are acknowledged and otherwise ignored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Activate") == 0 && self->handlers_.activate) self->handlers_.activate();
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                               gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    const std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("kovalin");
    if (p == "Title") return g_variant_new_string("KOVALIN");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // The caller releases what it receives, so the cached variant is handed out with an extra
    // reference. Without it, the first read would use up ours.
    if (p == "IconPixmap") return g_variant_ref(self->pixmaps_);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    // The fields are icon name, icon pixmaps, title and text; only the title is filled.
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), "KOVALIN", "");
    // False tells the host that a primary click should call `Activate` rather than open the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon and movie names and the theme path
  }

  GDBusConnection* bus_;
  // An empty handler is allowed: both are tested before they are called.
  TrayHandlers handlers_;
  std::string name_;
  guint object_id_ = 0;
  guint watch_id_ = 0;
  bool seen_watcher_ = false;
  GVariant* pixmaps_ = nullptr;
  DbusmenuServer* server_ = nullptr;
  DbusmenuMenuitem* auto_item_ = nullptr;
  std::vector<std::pair<GObject*, std::string>> items_;
};

// If `start` fails, the tray is destroyed on return, which takes back whatever was already
// exported, so the caller can try another backend.
Result<std::unique_ptr<Tray>> create_status_notifier_tray(GDBusConnection* bus, std::vector<MenuEntry> menu,
                                                          bool auto_ticked, TrayHandlers handlers) {
  auto tray = std::make_unique<StatusNotifierTray>(bus, std::move(handlers));
  if (auto started = tray->start(menu, auto_ticked); !started) return fail(started.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace kovalin::tray
