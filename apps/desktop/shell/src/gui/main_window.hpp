#pragma once
// The one window, "KOVALIN": 1200 × 800, at least 380 × 560, centred,
// created hidden, with the web view showing `kovalin://app/`.
//
// The page reaches native code only through the script message handler
// "kovalin" (with reply): each message is routed by bridge/router.hpp and
// always answered {ok} or {err}, and only while the view shows our own
// scheme. Events go to `window.__kovalinEmit(name, payload)` as function
// arguments (data, never script text), and only for events the page
// listens to. Navigation away from `kovalin://app/` is refused (web links
// go to the user's browser), new windows too; dropped files never navigate
// the view: they reach the page as the event "drag" {kind, paths}. Of all
// permissions only video capture for our page is granted (the QR reader).
//
// GUI thread only; the hooks are called there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/router.hpp"
#include "gui/page_source.hpp"

namespace kovalin::gui {

inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 800;
inline constexpr int kMinWidth = 380;
inline constexpr int kMinHeight = 560;

struct WindowHooks {
  // Runs a "call" off the GUI thread; `reply` takes the reply text once,
  // from any thread.
  std::function<void(bridge::CallRequest, std::function<void(std::string)> reply)> call;
  // Asked on a close request: true hides the window and keeps the program.
  std::function<bool()> hide_on_close;
  // The window was closed for good.
  std::function<void()> closed;
};

class MainWindow {
 public:
  MainWindow(PageSource pages, WindowHooks hooks, GdkPixbuf* icon);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Show, un-minimise, focus.
  void show();
  void hide();
  void emit(std::string_view event, const std::string& payload);

 private:
  struct PendingReply;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  void install_drop_target();
  void drag_event(std::string_view kind, const std::vector<std::string>& paths);
  bool shows_our_page() const;

  PageSource pages_;
  WindowHooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bridge::Listeners listeners_;
  // Drag state: paths of the drag under way, and whether its drop came.
  bool dragging_ = false;
  bool dropping_ = false;
  guint pending_leave_ = 0;
};

}  // namespace kovalin::gui
