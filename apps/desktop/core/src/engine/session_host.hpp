#pragma once
// What sessions ask of the engine, answered while the engine lives. The
// engine owns one; sessions hold it weakly and tasks briefly, so the host may
// outlive the engine: it then answers with nothing (empty settings and ICE
// list, undelivered signals) and marks nothing changed.
//
// The registry lives here, with the host, so a session's close still finds it
// while a task holds the host. Locks: the registry's own (rank `sessions`);
// each other answer takes one engine lock for a copy, one after the other.
#include <memory>

#include "runtime/runtime.hpp"
#include "session/host.hpp"
#include "session/registry.hpp"

namespace kovalin::engine {

class Engine;

// The route of session signals (offer, answer, ice, bye) to a peer: over a
// LAN link or the signaling server. True once handed on.
class SignalRoute {
 public:
  virtual ~SignalRoute() = default;
  virtual boost::asio::awaitable<bool> send_signal(std::string to, std::string sid, std::string kind,
                                                   nlohmann::json body) = 0;
};

class EngineSessionHost final : public session::SessionHost {
 public:
  EngineSessionHost(std::weak_ptr<Engine> engine, std::shared_ptr<Clock> clock, boost::asio::any_io_executor executor,
                    BlockingPool& blocking, std::shared_ptr<SignalRoute> route);

  session::SessionRegistry& sessions() override { return registry_; }
  std::shared_ptr<Clock> clock() override { return clock_; }
  boost::asio::any_io_executor executor() override { return executor_; }
  BlockingPool& blocking() override { return blocking_; }
  void mark_changed() override;
  protocol::Settings settings() override;
  std::vector<protocol::IceServer> ice_servers() override;
  boost::asio::awaitable<bool> send_signal(std::string to, std::string sid, std::string kind,
                                           nlohmann::json body) override;
  boost::asio::awaitable<void> run_incoming_transfer(std::shared_ptr<session::Session> session,
                                                     protocol::TransferNumber s, session::Inbox inbox,
                                                     protocol::control::Offer offer) override;

 private:
  const std::weak_ptr<Engine> engine_;
  const std::shared_ptr<Clock> clock_;
  const boost::asio::any_io_executor executor_;
  BlockingPool& blocking_;
  const std::shared_ptr<SignalRoute> route_;
  session::SessionRegistry registry_;
};

}  // namespace kovalin::engine
