#pragma once
// Hands work to the GUI thread (the default GLib main context). Every GTK
// and WebKit call of the program goes through here when it starts on
// another thread. Jobs run in the order they were posted.
#include <functional>

namespace kovalin::gui {

void post_to_gui(std::function<void()> job);

}  // namespace kovalin::gui
