#include "commands/engine_config.hpp"

#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/app_id.hpp"

namespace kovalin::commands {

std::string_view host_name_without_local(std::string_view host) {
  constexpr std::string_view kLocal = ".local";
  while (host.ends_with(kLocal)) host.remove_suffix(kLocal.size());
  return host;
}

namespace {

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(host_name_without_local(buf));
}

std::filesystem::path downloads_or_home() {
  // Without user-dirs.dirs GLib has no Downloads folder: use the home folder.
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); d && *d) return d;
  return g_get_home_dir();
}

}  // namespace

engine::EngineConfig engine_config_from_environment() {
  engine::EngineConfig c;
  // An empty value counts as unset, as XDG variables do: used as a path it
  // would put the database and the key file into the working folder.
  const char* override_dir = std::getenv("KOVALIN_DATA_DIR");
  if (override_dir && !*override_dir) override_dir = nullptr;
  if (override_dir) {
    c.data_dir = override_dir;
  } else {
    c.data_dir = std::filesystem::path(g_get_user_data_dir()) / platform::kApplicationId;
  }
  c.use_credential_store = override_dir == nullptr;
  c.default_receive_dir = downloads_or_home() / kReceiveFolderName;
  c.default_device_name = host_name();
  c.device_type = "desktop";
  c.os = "Linux";
  c.pairing_web_address = std::string(kPairingWebAddress);
  return c;
}

}  // namespace kovalin::commands
