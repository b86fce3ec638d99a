/*
 * Keeps the autostart entry in step with the setting. The sync object asks whether the entry is
 * registered and writes or removes it only when that differs from what is wanted. The entry's text
 * is built from the executable's path, which passes through two layers of escaping.
 */
#include "platform/autostart.hpp"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/log.hpp"

namespace kovalin::platform {
namespace fs = std::filesystem;

namespace {

Error io_error(std::string_view what, const fs::path& p, std::error_code ec) {
  return Error::message(std::string(what) + " " + p.string(), ec.message());
}

}  // namespace

XdgAutostart::XdgAutostart(fs::path entry, fs::path executable)
    : entry_(std::move(entry)), executable_(std::move(executable)) {}

Result<bool> XdgAutostart::is_registered() {
  std::error_code ec;
  // False without an error code means the entry is not there; false with one means the question
  // could not be answered, which is a failure and not "unregistered".
  if (!fs::exists(entry_, ec)) {
    if (ec) return fail(io_error("cannot examine", entry_, ec));
    return false;
  }
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file, entry_.c_str(), G_KEY_FILE_NONE, &error)) {
    std::string why = error->message;
    g_error_free(error);
    g_key_file_free(file);
    return fail(Error::message("cannot read " + entry_.string(), why));
  }
  // A missing or unreadable Hidden key means not hidden.
  const bool hidden = g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr);
  g_key_file_free(file);
  return !hidden;
}

Status XdgAutostart::set_registered(bool on) {
  std::error_code ec;
  if (!on) {
    // Removing a file that does not exist sets no error, so switching off twice succeeds.
    fs::remove(entry_, ec);
    if (ec) return fail(io_error("cannot remove", entry_, ec));
    return {};
  }
  fs::create_directories(entry_.parent_path(), ec);
  if (ec) return fail(io_error("cannot create", entry_.parent_path(), ec));
  // Written beside the entry and renamed over it, so a session that starts
  // meanwhile never reads half an entry.
  fs::path temp = entry_;
  // The temporary name stays in the entry's own directory, so the rename does not cross file
  // systems and replaces the entry in one step.
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << autostart_entry_text(executable_);
    // Closed by hand before the check, because a full disk may show only when the buffer is
    // flushed.
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      return fail(Error("cannot write " + temp.string()));
    }
  }
  fs::rename(temp, entry_, ec);
  if (ec) {
    // A second error code keeps the cleanup from overwriting the rename's error, which is the one
    // to report.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(io_error("cannot place", entry_, ec));
  }
  return {};
}

fs::path autostart_entry_path() {
  // g_get_user_config_dir caches its answer; the variable is read here so
  // that it is taken as it stands now.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls back to ~/.config; "cfg", for instance, is ignored
  // because it does not start with a slash.
  fs::path base = config && *config && config[0] == '/' ? fs::path(config) : fs::path(g_get_home_dir()) / ".config";
  return base / "autostart" / "kovalin.desktop";
}

Result<fs::path> running_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(Error::message("cannot find the running program", ec.message()));
  return p;
}

// The order of the passes matters: the second must also double the backslashes that the first one
// added. The path /opt/a$b 5% first becomes "/opt/a\$b 5%", quotes included, and then "/opt/a\\$b
// 5%%".
std::string desktop_exec_argument(std::string_view arg) {
  // Inside double quotes: `"`, `` ` ``, `$` and `\` take a backslash.
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // Then the key file's own string escapes, and `%` doubled.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      case '%': value += "%%"; break;
      default: value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(const fs::path& executable) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=KOVALIN\n"
      "Comment=Move files between your own devices\n"
      "Exec=";
  text += desktop_exec_argument(executable.string());
  text +=
      "\n"
      "Icon=id.kovalin.app\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return text;
}

void StartOnBootSync::apply(bool start_on_boot) {
  // The first call always gets past this line, since an empty optional equals neither true nor
  // false.
  if (applied_ == start_on_boot) return;
  // Recorded before the attempt, so a failure is not tried again until the setting changes.
  applied_ = start_on_boot;
  auto registered = facility_.is_registered();
  // An unknown answer counts as not registered.
  const bool now = registered ? *registered : false;
  if (registered && now == start_on_boot) return;
  // With the state unknown, switching off does nothing, while switching on still tries to write
  // the entry.
  if (!registered && !start_on_boot) return;
  if (auto set = facility_.set_registered(start_on_boot); !set) {
    log::get("kovalin")->warn("autostart: {}", set.error().text());
  }
}

}  // namespace kovalin::platform
