#pragma once
// What the dispatcher reaches of the desktop beside the engine: dialogs,
// clipboard and opener. The GUI implements it with GTK; kovalin-headless
// with a scripted stand-in. Each operation joins this interface together
// with the first action that uses it.
namespace kovalin::commands {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
};

}  // namespace kovalin::commands
