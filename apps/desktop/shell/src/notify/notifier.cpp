/*
 * Sends notifications through libnotify, one at a time under a mutex. Each call initialises the
 * library if needed, asks the server what it can do, fits the body to the answer and turns a
 * refusal into a failed Status.
 */
#include "notify/notifier.hpp"

#include <libnotify/notify.h>

#include <memory>

namespace kovalin::notify {
namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// The list and its strings belong to the caller, hence the full free. When the server gives no
// list, the loop does not run and the body counts as plain text.
bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

// A server that does not read markup would show the escapes literally, so it gets the text
// unchanged.
std::string body_for_server(const std::string& text, bool markup) {
  if (!markup) return text;
  std::unique_ptr<char, GFree> escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return escaped.get();
}

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::string icon)
    : app_name_(std::move(app_name)), icon_(std::move(icon)) {}

Status LibnotifyNotifier::show(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  // notify_init only records the name; a server that is missing now may
  // come later, so nothing is decided here.
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) return fail(Error("libnotify did not initialise"));
  const std::string text = body_for_server(body, server_reads_markup());
  NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), icon_.empty() ? nullptr : icon_.c_str());
  GError* error = nullptr;
  const bool shown = notify_notification_show(n, &error);
  // The error is a separate allocation, so it can still be read after the notification is
  // released.
  g_object_unref(n);
  if (!shown) {
    std::string why = error ? error->message : "the notification server refused it";
    if (error) g_error_free(error);
    return fail(Error(why));
  }
  return {};
}

}  // namespace kovalin::notify
