#pragma once
// The start-up configuration the desktop shell (or kovalin-headless) hands
// to `Engine::create`; kept in the engine unchanged.
#include <filesystem>
#include <string>

namespace kovalin::engine {

struct EngineConfig {
  std::filesystem::path data_dir;
  std::filesystem::path default_receive_dir;
  std::string default_device_name;
  std::string device_type = "desktop";
  std::string os = "Linux";
  // Where a pairing link begins: the start of the QR text.
  std::string pairing_web_address;
  // True exactly when the data directory is the per-application default.
  bool use_credential_store = false;
};

}  // namespace kovalin::engine
