/*
 * Builds a session around a new rtc connection and reacts to what that connection reports.
 * Settings and server lists become an rtc configuration, the connection is made on the blocking
 * pool, and the finished session is entered in the host's registry. From then on rtc callbacks
 * drive it: local candidates go out as signals, and state changes either close the session or
 * start a grace period. A separate watchdog closes a session that stays in Connecting too long.
 * Callbacks hold only weak references, while the spawned timer tasks keep their session alive
 * until they end.
 */
#include "session/peer_connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

#include "common/log.hpp"
#include "protocol/peer.hpp"
#include "rtc/api.hpp"
#include "rtc/peer_connection.hpp"
#include "session/host.hpp"
#include "session/registry.hpp"
#include "session/rtc_link.hpp"

namespace kovalin::session {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static auto l = log::get("kovalin_core::session");
  return l;
}

// A text shorter than the prefix is simply unequal, since substr clamps the length.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

protocol::RTCIceCandidateInit to_wire(rtc::IceCandidateInit c) {
  protocol::RTCIceCandidateInit out;
  out.candidate = std::move(c.candidate);
  out.sdpMid = std::move(c.sdp_mid);
  out.sdpMLineIndex = c.sdp_mline_index;
  out.usernameFragment = std::move(c.username_fragment);
  return out;
}

// Runs on a strand (see answer_watchdog_task): the operator's two branches share it.
asio::awaitable<std::variant<engine::WaitResult, bool>> changed_or_deadline(engine::Watch<SessionState>::Receiver& state,
                                                                           const Clock& clock,
                                                                           Clock::TimePoint deadline) {
  // Whichever branch finishes first cancels the other. The variant's index tells which it was: 0
  // for the state change, 1 for the deadline.
  co_return co_await (state.changed() || clock.sleep_until(deadline));
}

}  // namespace

std::vector<protocol::IceServer> filter_relay_servers(const std::vector<protocol::IceServer>& servers,
                                                      bool allow_relay) {
  if (allow_relay) return servers;
  std::vector<protocol::IceServer> out;
  for (const auto& entry : servers) {
    bool relay = false;
    // The prefix covers both "turn:" and "turns:" URLs. One such URL drops the whole entry: with
    // URLs "stun:a" and "turn:b" in one entry, "stun:a" is lost too.
    for (const auto& url : entry.urls) relay = relay || starts_with(url, "turn");
    if (!relay) out.push_back(entry);
  }
  return out;
}

rtc::Configuration peer_connection_config(const protocol::Settings& settings,
                                          const std::vector<protocol::IceServer>& servers,
                                          std::vector<std::string> host_addresses) {
  rtc::Configuration config;
  config.ice_transport_policy = rtc::IceTransportPolicy::All;
  config.host_addresses = std::move(host_addresses);
  // Leaving here keeps the server list empty, so allowRelay has no effect unless internetTransfer
  // is on.
  if (!settings.internetTransfer) return config;  // host candidates only
  for (const auto& s : filter_relay_servers(servers, settings.allowRelay))
    config.ice_servers.push_back(rtc::IceServer{s.urls, s.username, s.credential});
  return config;
}

boost::asio::awaitable<Result<std::shared_ptr<Session>>> create_peer_connection(std::shared_ptr<SessionHost> host,
                                                                               std::string sid,
                                                                               std::string peer_device,
                                                                               bool initiator) {
  // One lock after the other, each only for its copy.
  const protocol::Settings settings = host->settings();
  std::vector<protocol::IceServer> servers;
  if (settings.internetTransfer) servers = host->ice_servers();
  rtc::Configuration config = peer_connection_config(settings, servers, host->host_addresses());

  // The session gets the host by weak reference, so a session that outlives the host does not keep
  // it alive.
  std::weak_ptr<SessionHost> weak_host = host;
  auto clock = host->clock();
  // Creating the connection and installing its handlers wait for the
  // connection's thread: not on a runtime thread.
  auto made = co_await host->blocking().run([&]() -> Result<std::shared_ptr<Session>> {
    // Capturing by reference is sound here: this coroutine stays suspended, with its locals in
    // place, until the pool job has finished.
    auto pc = rtc::Api::process_wide()->create_peer_connection(config);
    if (!pc) return fail(pc.error());
    auto session = Session::create(weak_host, clock, sid, peer_device, initiator,
                                   std::make_shared<RtcConnection>(*pc));
    // The session holds the connection, and the connection holds these handlers. A strong pointer
    // in them would close a cycle and neither would ever be freed.
    std::weak_ptr<Session> weak = session;
    (*pc)->on_local_candidate([weak](std::optional<rtc::IceCandidateInit> c) { ice_candidate_handler(weak, std::move(c)); });
    (*pc)->on_state_change([weak](rtc::PeerConnectionState s) { connection_state_handler(weak, s); });
    return session;
  });
  // A failed creation returns before the registry is touched, so an existing session under this
  // sid stays entered.
  if (!made) co_return made;
  // A session of the same peer under this sid is replaced, not closed.
  (void)host->sessions().insert(*made);
  co_return made;
}

boost::asio::awaitable<Status> open_offering_channel(std::shared_ptr<Session> session) {
  auto host = session->host();
  auto pc = session->peer_connection() ? session->peer_connection()->rtc() : nullptr;
  if (!host || !pc) co_return fail(Errc::not_open);
  auto channel = co_await host->blocking().run([&] { return pc->create_data_channel(std::string(kChannelLabel)); });
  if (!channel) co_return fail(channel.error());
  session->attach_channel(std::make_shared<RtcChannel>(*channel));
  co_return Status{};
}

void ice_candidate_handler(const std::weak_ptr<Session>& weak, std::optional<rtc::IceCandidateInit> candidate) {
  auto session = weak.lock();
  if (!session) return;
  if (!candidate) return;  // end of gathering: no end-of-candidates signal
  auto host = session->host();
  if (!host) return;
  nlohmann::json body = protocol::write_ice_candidate(to_wire(std::move(*candidate)));
  // The route may dial a LAN link: on the runtime, never here.
  auto ex = host->executor();
  // Everything the coroutine needs is passed as a by-value parameter, which its frame keeps.
  // Captures would live in the lambda object, which is gone before the coroutine first runs. The
  // send result is dropped, so a candidate that could not be delivered is not retried here.
  asio::co_spawn(
      ex,
      [](std::shared_ptr<SessionHost> host, std::string to, std::string sid,
         nlohmann::json body) -> asio::awaitable<void> {
        (void)co_await host->send_signal(std::move(to), std::move(sid), "ice", std::move(body));
      }(std::move(host), session->peer_device(), session->sid(), std::move(body)),
      asio::detached);
}

void connection_state_handler(const std::weak_ptr<Session>& weak, rtc::PeerConnectionState state) {
  auto session = weak.lock();
  if (!session) return;
  // Tested first so that the arguments are not built when debug logging is off.
  if (logger()->should_log(spdlog::level::debug))
    logger()->debug("session {} {}", std::string_view(session->sid()).substr(0, 6), rtc::to_string(state));
  switch (state) {
    case rtc::PeerConnectionState::New:
    case rtc::PeerConnectionState::Connecting:
    case rtc::PeerConnectionState::Connected:
      break;
    case rtc::PeerConnectionState::Disconnected:
      if (auto host = session->host()) {
        // A disconnected link may recover by itself, so the session is not closed at once. The
        // task takes over the strong reference and keeps the session alive through the grace
        // period; without a host there is no executor and no task starts.
        auto ex = host->executor();
        asio::co_spawn(ex, disconnect_grace_task(std::move(session)), asio::detached);
      }
      break;
    case rtc::PeerConnectionState::Failed:
    case rtc::PeerConnectionState::Closed:
      session->close();
      break;
  }
}

boost::asio::awaitable<void> disconnect_grace_task(std::shared_ptr<Session> session) {
  const bool slept = co_await session->clock()->sleep_for(kDisconnectGrace);
  if (!slept) co_return;
  const auto& pc = session->peer_connection();
  // Anything but Connected closes the session, so a link that has only got back to Connecting when
  // the grace period ends is closed as well.
  if (!pc || pc->state() != rtc::PeerConnectionState::Connected) session->close();
}

boost::asio::awaitable<void> answer_watchdog_task(std::shared_ptr<Session> session,
                                                  engine::Watch<SessionState>::Receiver state) {
  // Fixed once, before the loop, so state changes that wake the task do not extend the time
  // allowed.
  const auto deadline = session->clock()->monotonic() + kAnswerWatchdog;
  // The two branches of `||` must not run on two runtime threads at once.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  for (;;) {
    // take marks the version seen as it reads the value. A change arriving between this line and
    // the wait below makes changed() return at once, so it cannot be missed.
    if (state.take() != SessionState::Connecting) co_return;
    // Only the race runs on the strand; this coroutine resumes on its own executor afterwards.
    auto woke = co_await asio::co_spawn(strand, changed_or_deadline(state, *session->clock(), deadline),
                                        asio::use_awaitable);
    if (woke.index() == 1) {
      // The deadline came first; a state that moved at that very moment wins.
      if (std::get<1>(woke) && state.value() == SessionState::Connecting) session->close();
      co_return;
    }
    // A change goes round the loop to be judged by take; if the state is still Connecting, the
    // wait resumes with the same deadline.
    if (std::get<0>(woke) != engine::WaitResult::changed) co_return;  // nobody can change it any more
  }
}

}  // namespace kovalin::session
