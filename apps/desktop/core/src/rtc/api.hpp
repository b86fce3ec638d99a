#pragma once
// The process-wide entry point of the transport: its settings and the shared
// GLib context thread that every ICE agent runs on. Build one and share it;
// every peer connection keeps its Api alive. Immutable after construction,
// so any thread may use it.
//
// Creating a connection resolves its ICE servers' names and sets up its agent
// on the GLib thread. create_peer_connection does that on the calling thread
// and waits (tests, tools); a runtime task co_awaits
// async_create_peer_connection instead, which does it on the new
// connection's own loop and resumes on the task's executor. The rest of the
// surface, and which calls wait, is described in peer_connection.hpp.
#include <boost/asio/awaitable.hpp>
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
  boost::asio::awaitable<Result<std::shared_ptr<PeerConnection>>> async_create_peer_connection(Configuration config);

 private:
  explicit Api(Settings settings);
  Settings settings_;
  std::shared_ptr<GlibContext> glib_;
};

}  // namespace kovalin::rtc
