#pragma once
// What the engine-facing tasks reach of the desktop: UI events to the page,
// the main window and the tray's "auto" check mark. The GUI implements it by
// posting each request to the GUI thread, so every call is safe from any
// thread and returns at once; tests implement it with a recorder.
#include <string>
#include <string_view>

namespace kovalin::bridge {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // `payload` is JSON text; it reaches the page as data, never as script.
  virtual void emit(std::string_view event, std::string payload) = 0;
  virtual void show_main_window() = 0;
  virtual void set_auto_receive_check(bool on) = 0;
};

}  // namespace kovalin::bridge
