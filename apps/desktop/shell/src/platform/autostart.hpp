#pragma once
// Start on boot, the XDG way: an autostart entry
// `$XDG_CONFIG_HOME/autostart/kovalin.desktop` (default `~/.config`) whose
// Exec is the running binary's absolute path, quoted by the Desktop Entry
// rules, with no arguments. The program counts as registered when the entry
// exists and does not say `Hidden=true`.
//
// `StartOnBootSync` brings the registration in line with the setting, and
// only when the setting differs from the last value it applied: an entry
// removed from outside is not put back until the setting changes, and a
// failing facility costs one "autostart: " warning per change. Not
// thread-safe; one task uses it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kovalin::platform {

class StartOnBoot {
 public:
  virtual ~StartOnBoot() = default;
  virtual Result<bool> is_registered() = 0;
  virtual Status set_registered(bool on) = 0;
};

class XdgAutostart final : public StartOnBoot {
 public:
  XdgAutostart(std::filesystem::path entry, std::filesystem::path executable);
  Result<bool> is_registered() override;
  Status set_registered(bool on) override;
  const std::filesystem::path& entry() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::filesystem::path executable_;
};

// `$XDG_CONFIG_HOME/autostart/kovalin.desktop`, falling back to ~/.config.
std::filesystem::path autostart_entry_path();
// The running binary, from /proc/self/exe.
Result<std::filesystem::path> running_executable();

// One Exec argument quoted as Desktop Entry files want it, already escaped
// for the key file: reserved characters inside double quotes with `"`, `` ` ``,
// `$` and `\` backslash-escaped, then `\` escaped again as the string value
// needs, and `%` doubled (a field code otherwise).
std::string desktop_exec_argument(std::string_view arg);
// The whole entry's text.
std::string autostart_entry_text(const std::filesystem::path& executable);

class StartOnBootSync {
 public:
  explicit StartOnBootSync(StartOnBoot& facility) : facility_(facility) {}
  void apply(bool start_on_boot);

 private:
  StartOnBoot& facility_;
  std::optional<bool> applied_;
};

}  // namespace kovalin::platform
