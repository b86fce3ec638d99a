/*
 * Builds the GTK window around a WebKit view and connects the page with the program. Page files
 * are answered by on_scheme, messages from the page by on_message, and events to the page leave
 * through emit if the page listens for them. Calls go out through a hook and come back to the GUI
 * thread before they are answered. Drags over the view become events as well, with a few flags and
 * one timer telling hover, leave and drop apart. Once the window is destroyed its pointers are
 * null, and show, hide and emit do nothing.
 */
#include "gui/main_window.hpp"

#include <libsoup/soup.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "gui/gui_thread.hpp"
#include "platform/opener.hpp"

namespace kovalin::gui {
namespace {

using Json = nlohmann::json;

// The trailing slash belongs to the check: without it a longer host that merely begins with "app"
// would match the prefix too.
constexpr std::string_view kOrigin = "kovalin://app/";
constexpr const char* kUriList = "text/uri-list";

// The name and payload reach this body as arguments, so quotes in them cannot break the script. A
// page that has not defined the function yet simply misses the event.
constexpr const char* kEmitScript =
    "if (typeof window.__kovalinEmit === 'function') window.__kovalinEmit(name, JSON.parse(payload));";

bool is_ours(const char* uri) { return uri && std::string_view(uri).starts_with(kOrigin); }

// Atoms are interned, so equal names give the same pointer and no strings need comparing.
bool offers_uris(GdkDragContext* ctx) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// The list of URIs is null when the data holds none; the loop and g_strfreev both accept that, and
// the result is empty. A file URI ending in "a%20b" gives a path ending in "a b".
std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    // Only local files can be staged; other URIs are dropped quietly.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

// A reply to one "call", owned by the GUI thread until it is answered.
struct MainWindow::PendingReply {
  JSCContext* context;
  WebKitScriptMessageReply* reply;

  // Gives up the two references taken in on_message, so it may run only once; the caller deletes
  // the struct afterwards.
  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// The order matters: the scheme, the message handler and the signals are in place before the last
// step loads the first page. The callbacks hold a bare pointer to this object, so it must stay at
// its address while they can run.
MainWindow::MainWindow(PageSource pages, WindowHooks hooks, GdkPixbuf* icon)
    : pages_(std::move(pages)), hooks_(std::move(hooks)) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "kovalin", &MainWindow::on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure scheme gets the web features that browsers keep for secure contexts, camera access
  // among them.
  webkit_security_manager_register_uri_scheme_as_secure(security, "kovalin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kovalin");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive without a receiver.
  g_signal_connect(content, "script-message-with-reply-received::kovalin", G_CALLBACK(&MainWindow::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "kovalin", nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  // The view keeps its own reference to the manager, so ours can go.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // This only makes camera capture available to pages; on_permission still decides each request.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&MainWindow::on_permission), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new document has none of the old one's listeners.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<MainWindow*>(self)->listeners_.clear();
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                     log::get("kovalin")->warn("window: the page's process ended; reloading");
                     // The reload commits a new document, which clears the listeners above, so the
                     // page has to subscribe again.
                     webkit_web_view_reload(view);
                   }),
                   nullptr);
  install_drop_target();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "KOVALIN");
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  if (icon) gtk_window_set_icon(GTK_WINDOW(window_), icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<MainWindow*>(self);
                     // Both pointers are cleared before the hook runs, so a show, hide or emit
                     // called from it finds no window and returns.
                     w->window_ = nullptr;
                     w->view_ = nullptr;
                     if (w->hooks_.closed) w->hooks_.closed();
                   }),
                   this);
  // Only the view is marked visible; the window itself stays hidden until show() while the page
  // already loads.
  gtk_widget_show(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, std::string(kOrigin).c_str());
}

void MainWindow::show() {
  if (!window_) return;
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::hide() {
  if (window_) gtk_widget_hide(window_);
}

// False as well once the window is destroyed, since view_ is null by then.
bool MainWindow::shows_our_page() const { return view_ && is_ours(webkit_web_view_get_uri(view_)); }

void MainWindow::emit(std::string_view event, const std::string& payload) {
  // An event nobody listens for is dropped, not queued; a listener added later does not get it.
  if (!view_ || !listeners_.has(event)) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  // A string_view need not end in a null byte, so the name is copied by length; the variant takes
  // over that copy.
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_take_string(g_strndup(event.data(), event.size())));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  // The delivery time goes to the debug log (the benchmark reads it).
  struct Sent {
    std::string event;
    std::size_t bytes;
    std::chrono::steady_clock::time_point start;
  };
  // Ownership passes to the completion callback below, whose unique_ptr frees it whether the
  // script succeeded or failed.
  auto* sent = new Sent{std::string(event), payload.size(), std::chrono::steady_clock::now()};
  webkit_web_view_call_async_javascript_function(
      view_, kEmitScript, -1, g_variant_builder_end(&args), nullptr, "kovalin://app/__emit", nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
        GError* error = nullptr;
        // The finish call gives either a value to release or an error to free. Neither is passed
        // on, as an event expects no answer.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        log::get("kovalin")->debug("bridge: event {} ({} bytes) delivered in {} us", sent->event, sent->bytes,
                                   std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - sent->start)
                                       .count());
      },
      sent);
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Only our own page may use the bridge; anything else gets no answer.
  if (!self->shows_our_page()) return FALSE;
  JSCContext* context = jsc_value_get_context(value);
  char* text = jsc_value_to_json(value, 0);
  // A value that has no JSON form can leave an exception in the context, and the reply is built in
  // that same context.
  jsc_context_clear_exception(context);
  // Parsing is told not to throw: bad or absent text becomes a discarded value, which
  // route_message receives like any other message.
  Json message = text ? Json::parse(text, nullptr, false) : Json(Json::value_t::discarded);
  g_free(text);

  auto answer_now = [&](const std::string& reply_text) {
    JSCValue* v = jsc_value_new_from_json(context, reply_text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  bridge::Route route = bridge::route_message(message);
  // From here on only the route is used, so a large parsed message need not stay in memory during
  // the call.
  message = Json();
  if (auto* refusal = std::get_if<bridge::Refusal>(&route)) {
    answer_now(bridge::err_reply(refusal->text));
  } else if (auto* listen = std::get_if<bridge::ListenRequest>(&route)) {
    // The result of listen goes back to the page; an unlisten must later name both the event and
    // its id.
    answer_now(bridge::ok_reply(self->listeners_.listen(listen->event)));
  } else if (auto* unlisten = std::get_if<bridge::UnlistenRequest>(&route)) {
    self->listeners_.unlisten(unlisten->event, unlisten->id);
    answer_now(bridge::ok_reply(nullptr));
  } else if (!self->hooks_.call) {
    // With no hook to run the call, an error reply still settles the page's promise instead of
    // leaving it waiting.
    answer_now(bridge::err_reply("error"));
  } else {
    // The answer may come after this handler has returned, so the context and the reply are each
    // kept alive by a reference of their own.
    auto* pending = new PendingReply{JSC_CONTEXT(g_object_ref(context)), webkit_script_message_reply_ref(reply)};
    self->hooks_.call(std::get<bridge::CallRequest>(std::move(route)), [pending](std::string reply_text) {
      // The hook may reply from any thread, but the script objects are touched only on the GUI
      // thread. A second reply would reach a deleted struct, hence the rule in WindowHooks that it
      // is called once.
      post_to_gui([pending, reply_text = std::move(reply_text)] {
        pending->answer(reply_text);
        delete pending;
      });
    });
  }
  // TRUE claims the message, also when its answer is still to come.
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  // FALSE leaves responses to WebKit's default handling; only navigations and new windows are
  // decided here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Both conditions are needed: a request for a new window showing our own page falls through, is
  // no web link, and ends at the ignore below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_ours(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Web links the user follows open in the browser; nothing else leaves.
  const std::string_view u = uri ? uri : "";
  // Without a user gesture the link is ignored altogether, so a script cannot open the browser by
  // itself. A clicked https link opens there, and the view still stays where it is.
  if ((u.starts_with("https://") || u.starts_with("http://")) && webkit_navigation_action_is_user_gesture(action)) {
    if (auto opened = platform::open_web_link(std::string(u)); !opened) {
      log::get("kovalin::commands")->warn("open: {}", opened.error().text());
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean MainWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request for camera and microphone together is refused as a whole: the video test gives
    // true, the audio test also gives true, and its negation makes allow false.
    allow = self->shows_our_page() && webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_audio_device(media);
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // The request has been settled either way, so TRUE keeps the default handler from deciding it
  // again.
  return TRUE;
}

void MainWindow::on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The scheme is registered without regard to the host, so a URI with a host other than "app"
  // arrives here too and gets a not-found error.
  if (!is_ours(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // An empty path asks for the root page, as "/" does.
  PageResponse page = self->pages_(path && *path ? path : "/");
  // The bytes are copied because WebKit may read the stream after this function has returned and
  // the page is gone.
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes over the headers, so they are not freed below, unlike the three objects
  // released at the end.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// TRUE stops GTK from destroying the window. FALSE lets the close go on to the "destroy" handler,
// and an unset hook counts as FALSE.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->hooks_.hide_on_close && self->hooks_.hide_on_close()) {
    self->hide();
    return TRUE;
  }
  return FALSE;
}

void MainWindow::drag_event(std::string_view kind, const std::vector<std::string>& paths) {
  nlohmann::ordered_json payload;
  payload["kind"] = std::string(kind);
  payload["paths"] = paths;
  // File names need not be valid UTF-8, and a strict dump would throw on them. Bad bytes are
  // replaced, so the page may see a name that differs from the one on disk.
  emit("drag", payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The web view's own drop handling would navigate to a dropped file. Our
// handlers run before its class handlers and end each emission, so drags
// reach the page only as "drag" events.
void MainWindow::install_drop_target() {
  // The first motion asks for the URIs, and their arrival sends "enter"; later motions send
  // "over". A drop asks for the URIs again, and that arrival sends "drop". The flag dropping_ is
  // what tells the two arrivals apart.
  GtkWidget* view = GTK_WIDGET(view_);
  g_signal_connect(
      view, "drag-motion",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) -> gboolean {
        auto* self = static_cast<MainWindow*>(data);
        if (!offers_uris(ctx)) {
          // Action zero tells the drag source that it cannot drop here.
          gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
          return TRUE;
        }
        // A motion while the timer runs shows the drag is still over the view, so the leave is
        // called off. As dragging_ is still true, the page gets "over" and no second "enter".
        if (self->pending_leave_) {
          g_source_remove(self->pending_leave_);
          self->pending_leave_ = 0;
        }
        if (!self->dragging_) {
          // Set before the data arrives, so the following motions do not ask for it again.
          self->dragging_ = true;
          self->dropping_ = false;
          gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriList), time);
        } else {
          self->drag_event("over", {});
        }
        gdk_drag_status(ctx, GDK_ACTION_COPY, time);
        return TRUE;
      }),
      this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
                     auto* self = static_cast<MainWindow*>(data);
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     // A leave with no drag under way is of no interest, and one timer at a time
                     // is enough.
                     if (!self->dragging_ || self->pending_leave_) return;
                     // GTK sends a leave before every drop: wait to see which it is.
                     self->pending_leave_ = g_timeout_add(
                         100,
                         +[](gpointer data) -> gboolean {
                           auto* self = static_cast<MainWindow*>(data);
                           // Returning G_SOURCE_REMOVE ends this source, so its id must be
                           // forgotten or a later g_source_remove would be given a dead one.
                           self->pending_leave_ = 0;
                           // If a leave comes at 0 ms and the drop at 5 ms, the timer at 100 ms
                           // finds dropping_ still true while the data is on its way, and leaves
                           // the state to the data handler.
                           if (self->dropping_) return G_SOURCE_REMOVE;
                           self->dragging_ = false;
                           self->drag_event("leave", {});
                           return G_SOURCE_REMOVE;
                         },
                         self);
                   }),
                   this);
  g_signal_connect(
      view, "drag-drop",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer data) -> gboolean {
        auto* self = static_cast<MainWindow*>(data);
        if (!offers_uris(ctx)) {
          // A refused drop must be finished too, or the source would keep waiting for its result.
          gtk_drag_finish(ctx, FALSE, FALSE, time);
          return TRUE;
        }
        // Must come before the request, since the data handler sends "drop" or "enter" by this
        // flag alone.
        self->dropping_ = true;
        gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string(kUriList), time);
        return TRUE;
      }),
      this);
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* selection,
                                  guint, guint time, gpointer data) {
                     auto* self = static_cast<MainWindow*>(data);
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     auto paths = local_paths(selection);
                     if (self->dropping_) {
                       self->dragging_ = false;
                       self->dropping_ = false;
                       // When the data comes within the 100 ms, the timer is still set; it would
                       // find dropping_ false again and send a "leave" after the drop.
                       if (self->pending_leave_) {
                         g_source_remove(self->pending_leave_);
                         self->pending_leave_ = 0;
                       }
                       // The drop counts as a success only if at least one local path came out of
                       // it. The second FALSE tells the source not to delete its files.
                       gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
                       // Sent with an empty list as well, so the page learns that the drag is
                       // over.
                       self->drag_event("drop", paths);
                     } else {
                       // The drag goes on after this, so it is not finished here.
                       self->drag_event("enter", paths);
                     }
                   }),
                   this);
}

}  // namespace kovalin::gui
