#pragma once
// The process-wide entry point of the transport: its settings and the shared
// GLib context thread that every ICE agent runs on. Build one and share it;
// every peer connection keeps its Api alive. Immutable after construction,
// so any thread may use it.
#include <memory>

#include "common/error.hpp"
#include "rtc/types.hpp"

namespace kovalin::rtc {

class GlibContext;
class PeerConnection;

class Api : public std::enable_shared_from_this<Api> {
 public:
  static std::shared_ptr<Api> create(Settings settings = {});
  // The one instance of the process, with the default settings, built on
  // first use; concurrent first uses wait for that one construction. It is
  // never torn down, so connections may outlive static destruction.
  static std::shared_ptr<Api> process_wide();

  const Settings& settings() const { return settings_; }
  Result<std::shared_ptr<PeerConnection>> create_peer_connection(const Configuration& config);

 private:
  explicit Api(Settings settings);
  Settings settings_;
  std::shared_ptr<GlibContext> glib_;
};

}  // namespace kovalin::rtc
