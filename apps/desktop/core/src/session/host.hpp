#pragma once
// What sessions need of the program around them. The engine implements it;
// tests implement it with a fake clock and an in-process signal pipe.
// Sessions hold the host by weak reference: once it is gone their handlers
// do nothing and a close skips the registry and the state revision.
//
// Contract
//   - `sessions` is the registry every session is entered in; it lives as
//     long as the host.
//   - `settings` and `ice_servers` are copies taken under the host's own
//     locks, which are released before they return.
//   - `send_signal` delivers one signed session signal over whatever route
//     the host picks (it may dial a LAN link); true once handed on. It is
//     awaited on the runtime, never on a transport thread.
//   - `run_incoming_transfer` is the task body of a stream the peer opened;
//     the session spawns it detached on `executor`.
//   - `host_addresses` pins the local addresses candidates are gathered on
//     (tests: loopback); empty means every interface.
//   All are safe from any thread and are called with no session lock held.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "runtime/runtime.hpp"
#include "protocol/control.hpp"
#include "protocol/ice_server.hpp"
#include "protocol/settings.hpp"
#include "session/inbox.hpp"

namespace kovalin::session {

class Session;
class SessionRegistry;

class SessionHost {
 public:
  virtual ~SessionHost() = default;

  virtual SessionRegistry& sessions() = 0;
  virtual std::shared_ptr<Clock> clock() = 0;
  virtual boost::asio::any_io_executor executor() = 0;
  virtual engine::BlockingPool& blocking() = 0;
  // Advances the state revision, so the UI shows the change.
  virtual void mark_changed() = 0;

  virtual protocol::Settings settings() = 0;
  virtual std::vector<protocol::IceServer> ice_servers() = 0;
  virtual std::vector<std::string> host_addresses() { return {}; }

  virtual boost::asio::awaitable<bool> send_signal(std::string to, std::string sid, std::string kind,
                                                   nlohmann::json body) = 0;
  virtual boost::asio::awaitable<void> run_incoming_transfer(std::shared_ptr<Session> session,
                                                             protocol::TransferNumber s, Inbox inbox,
                                                             protocol::control::Offer offer) = 0;
};

}  // namespace kovalin::session
