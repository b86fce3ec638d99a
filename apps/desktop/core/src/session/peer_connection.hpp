#pragma once
// The peer connection under every session: its configuration from the
// settings and the signaling server's ICE servers, its creation on the
// process-wide rtc API, and the handlers and tasks that close a session whose
// connection failed, stayed disconnected or never came up.
//
// Contract
//   - `create_peer_connection` builds the connection on the blocking pool
//     (rtc's set-up calls wait for the connection's own thread), creates the
//     session, installs the candidate and state handlers (each holding the
//     session weakly) and enters it into the host's registry under (peer,
//     sid). It creates no data channel and no description. The rtc error is
//     returned when the connection cannot be built; nothing is registered then.
//   - `filter_relay_servers` keeps every entry when relaying is allowed, else
//     only the entries none of whose URLs begins with "turn".
//   - `peer_connection_config`: no ICE servers at all when internet transfer
//     is off; ICE transport policy "all".
//   - The handlers run on the connection's thread and never block: a
//     candidate goes out through `SessionHost::send_signal` on the runtime;
//     the end of gathering sends nothing. "disconnected" starts
//     `disconnect_grace_task` (4 s, then close unless connected again);
//     "failed" and "closed" close the session at once.
//   - `answer_watchdog_task` closes a session still connecting 30 s after the
//     task started.
//   Log: with debug enabled for kovalin_core::session, every state change as
//   "session " + the first six characters of the sid + " " + the state.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "runtime/watch.hpp"
#include "protocol/ice_server.hpp"
#include "protocol/settings.hpp"
#include "rtc/types.hpp"
#include "session/session.hpp"

namespace kovalin::session {

class SessionHost;

inline constexpr std::chrono::seconds kDisconnectGrace{4};
inline constexpr std::chrono::seconds kAnswerWatchdog{30};

std::vector<protocol::IceServer> filter_relay_servers(const std::vector<protocol::IceServer>& servers,
                                                      bool allow_relay);

rtc::Configuration peer_connection_config(const protocol::Settings& settings,
                                          const std::vector<protocol::IceServer>& servers,
                                          std::vector<std::string> host_addresses = {});

boost::asio::awaitable<Result<std::shared_ptr<Session>>> create_peer_connection(std::shared_ptr<SessionHost> host,
                                                                               std::string sid,
                                                                               std::string peer_device,
                                                                               bool initiator);

void ice_candidate_handler(const std::weak_ptr<Session>& session, std::optional<rtc::IceCandidateInit> candidate);
void connection_state_handler(const std::weak_ptr<Session>& session, rtc::PeerConnectionState state);

// The offering side's channel: "kovalin/1", ordered, reliable, negotiated in
// band, created on the blocking pool right after `create_peer_connection`
// and attached to the session. Fails with rtc's error, or "not open" for a
// session without an rtc connection.
boost::asio::awaitable<Status> open_offering_channel(std::shared_ptr<Session> session);

boost::asio::awaitable<void> disconnect_grace_task(std::shared_ptr<Session> session);
boost::asio::awaitable<void> answer_watchdog_task(std::shared_ptr<Session> session,
                                                  engine::Watch<SessionState>::Receiver state);

}  // namespace kovalin::session
