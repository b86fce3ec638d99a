/*
 * Answers a session's requests by locking the weak engine pointer anew in each call, so the strong
 * reference lasts only for that call. Signals do not pass through the engine here: they go to the
 * route given at construction. An incoming transfer is answered by closing its stream.
 */
#include "engine/session_host.hpp"

#include "engine/engine.hpp"
#include "session/session.hpp"

namespace kovalin::engine {

// `blocking` is kept as a reference, so the pool has to outlive this host.
EngineSessionHost::EngineSessionHost(std::weak_ptr<Engine> engine, std::shared_ptr<Clock> clock,
                                     boost::asio::any_io_executor executor, BlockingPool& blocking,
                                     std::shared_ptr<SignalRoute> route)
    : engine_(std::move(engine)),
      clock_(std::move(clock)),
      executor_(std::move(executor)),
      blocking_(blocking),
      route_(std::move(route)) {}

void EngineSessionHost::mark_changed() {
  if (auto e = engine_.lock()) e->mark_changed();
}

protocol::Settings EngineSessionHost::settings() {
  if (auto e = engine_.lock()) return e->settings();
  return {};
}

std::vector<protocol::IceServer> EngineSessionHost::ice_servers() {
  // The list is copied inside the callback, so the caller can iterate over it with no lock held.
  if (auto e = engine_.lock()) return e->ice_servers().with([](const std::vector<IceServer>& l) { return l; });
  return {};
}

boost::asio::awaitable<bool> EngineSessionHost::send_signal(std::string to, std::string sid, std::string kind,
                                                            nlohmann::json body) {
  // Without a route the signal counts as undelivered; otherwise the route's own answer is passed
  // on.
  if (!route_) co_return false;
  co_return co_await route_->send_signal(std::move(to), std::move(sid), std::move(kind), std::move(body));
}

boost::asio::awaitable<void> EngineSessionHost::run_incoming_transfer(std::shared_ptr<session::Session> session,
                                                                      protocol::TransferNumber s, session::Inbox inbox,
                                                                      protocol::control::Offer) {
  // Nothing receives transfers yet: the stream ends at once.
  (void)inbox;
  session->close_stream(s);
  co_return;
}

}  // namespace kovalin::engine
