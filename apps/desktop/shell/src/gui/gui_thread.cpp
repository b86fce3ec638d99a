/*
 * Moves each job to the heap and queues it as a GLib idle source, which runs it once; the source's
 * destroy notify then frees it.
 */
#include "gui/gui_thread.hpp"

#include <glib.h>

namespace kovalin::gui {

void post_to_gui(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kovalin::gui
