#pragma once
// The engine's pairing: starting, feeding and ending the one attempt in the
// engine's pairing slot, the messages from the signaling server and from
// LAN links, their delivery and the joiner's LAN code search.
//
// Contract
//   - Every change to a stored session runs as a step under the slot's lock
//     (`update_pairing`); what the step returns is delivered after the lock
//     is released, over the session's LAN link when it has one, else through
//     the signaling server addressed to the peer; without a peer nothing is
//     sent. The step that moves a session to "done" trusts the peer ("qr" or
//     "code") exactly once. Sending, trusting and marking the state changed
//     all happen with no engine lock held.
//   - Steps started for one attempt carry its serial and never touch a
//     later one (a LAN search, the LAN-only code, the start's own failure).
//   - The LAN code search checks the session and stores the link under one
//     lock, only into the session that started the search.
//   - No operation fails toward the caller: failures are the session's
//     stage "failed" with its code.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "pairing/session.hpp"
#include "pairing/transport.hpp"

namespace kovalin::engine {
class Engine;
}

namespace kovalin::pairing {

using engine::Engine;

// A knock without a code is refused while more incoming transfers than this
// wait for the user.
inline constexpr std::size_t kMaxPendingApprovalsForKnock = 20;
// A creator's code fails after this many wrong code knocks over the LAN.
inline constexpr std::uint32_t kMaxCodeMisses = 4;
// The LAN code search gives each device this many checks, this far apart.
inline constexpr int kKnockChecks = 60;
inline constexpr std::chrono::milliseconds kKnockCheckInterval{50};

// A step: nothing when the session is not one it applies to (then nothing
// is sent and the state is not marked changed), else the messages to send.
using Step = std::function<std::optional<StepMessages>(PairingSession&)>;

// Runs `step` on the stored session (only on attempt `serial` when given),
// then delivers, trusts and marks as above. False when no session ran it.
bool update_pairing(Engine& engine, const Step& step, std::optional<std::uint64_t> serial = std::nullopt);
void deliver_pairing_messages(Engine& engine, const LinkHandle& link, const protocol::PeerInfo& peer,
                              const StepMessages& messages);

// The UI's pairing actions.
void create_pairing(Engine& engine);
void join_pairing(const std::shared_ptr<Engine>& engine, std::string_view input);
boost::asio::awaitable<void> pair_nearby(std::shared_ptr<Engine> engine, std::string device_id);
void confirm_pairing(Engine& engine, bool yes);
void close_pairing(Engine& engine);

// Messages from the signaling server ("pair-*" and "error").
void handle_pair_message(const std::shared_ptr<Engine>& engine, const nlohmann::json& message);
// "pair-*" text messages on a LAN link, already read as JSON.
void handle_pairing(Engine& engine, const nlohmann::json& message, const LinkHandle& link);
void pairing_signaling_lost(Engine& engine);
void pairing_link_lost(Engine& engine, const LinkHandle& link);

// The joiner's LAN code search for attempt `serial`, as a detached task.
void spawn_pairing_task(const std::shared_ptr<Engine>& engine, std::string code, std::uint64_t serial);
boost::asio::awaitable<void> pairing_task(std::shared_ptr<Engine> engine, std::string code, std::uint64_t serial);
// A joiner in "starting" without a peer is in the slot (attempt `serial`
// when given).
bool pairing_joiner_starting(Engine& engine, std::optional<std::uint64_t> serial = std::nullopt);

// The engine's default route: the signaling outbound queue; no LAN links
// until the LAN service provides them.
std::shared_ptr<PairingTransport> make_engine_pairing_transport(Engine& engine);

}  // namespace kovalin::pairing
