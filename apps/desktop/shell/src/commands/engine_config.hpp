#pragma once
// The engine's start-up configuration as the desktop shell fills it from
// the process environment; kovalin-headless uses the same function.
//   data_dir: KOVALIN_DATA_DIR when set and not empty, else the per-application data
//     folder (XDG data home / application id);
//   default_receive_dir: the Downloads folder, else the home folder, joined
//     with "ORBEL Flux Received";
//   default_device_name: the host name without its trailing ".local"s;
//   device_type "desktop", os "Linux";
//   use_credential_store: exactly when KOVALIN_DATA_DIR is unset or empty.
#include <string_view>

#include "engine/config.hpp"

namespace kovalin::commands {

inline constexpr std::string_view kReceiveFolderName = "ORBEL Flux Received";
inline constexpr std::string_view kPairingWebAddress = "https://pair.kovalin.example";

engine::EngineConfig engine_config_from_environment();

// "laptop.local" -> "laptop", "a.local.local" -> "a"; anything else unchanged.
std::string_view host_name_without_local(std::string_view host);

}  // namespace kovalin::commands
