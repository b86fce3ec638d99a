#pragma once
// The pairing service: starting, feeding and ending the one attempt in its
// slot, the messages from the signaling server and from LAN links, their
// delivery and the joiner's LAN code search. It works against a
// `PairingHost` (host.hpp) and a `PairingTransport` (transport.hpp) and
// knows nothing else of the program.
//
// Contract
//   - Every change to a stored session runs as a step under the slot's lock
//     (`update_pairing`); what the step returns is delivered after the lock
//     is released, over the session's LAN link when it has one, else through
//     the signaling server addressed to the peer; without a peer nothing is
//     sent. The step that moves a session to "done" trusts the peer ("qr" or
//     "code") exactly once. Sending, trusting and marking the state changed
//     all happen with no lock held.
//   - Starting an attempt ends the previous one and stores the new one
//     under one lock; a nearby knock checks that no attempt runs and stores
//     its own under that same lock. Ending takes the session out under the
//     lock in which it decides what to tell the peer.
//   - Steps started for one attempt carry its serial and never touch a
//     later one (a LAN search, the LAN-only code, the start's own failure,
//     the reply to a knock).
//   - The LAN code search checks the session and stores the link under one
//     lock, only into the session that started the search.
//   - No operation fails toward the caller: failures are the session's
//     stage "failed" with its code.
//   - Lifetime: the host outlives every synchronous call. A task (search,
//     nearby pairing) holds the host through `host_keep` and the service
//     through `shared_from_this` while it runs; with the host gone it ends.
//   Lock: the slot, rank `pairing`; no other lock is taken under it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "pairing/host.hpp"
#include "pairing/session.hpp"
#include "pairing/transport.hpp"
#include "runtime/lock_rank.hpp"

namespace kovalin::pairing {

// A knock without a code is refused while more incoming transfers than this
// wait for the user.
inline constexpr std::size_t kMaxPendingApprovalsForKnock = 20;
// A creator's code fails after this many wrong code knocks over the LAN.
inline constexpr std::uint32_t kMaxCodeMisses = 4;
// The LAN code search gives each device this many checks, this far apart.
inline constexpr int kKnockChecks = 60;
inline constexpr std::chrono::milliseconds kKnockCheckInterval{50};

struct PairingMessage;

// A step: nothing when the session is not one it applies to (then nothing
// is sent and the state is not marked changed), else the messages to send.
using Step = std::function<std::optional<StepMessages>(PairingSession&)>;

class PairingService : public std::enable_shared_from_this<PairingService> {
 public:
  // `host` is the object `host_keep` shares ownership of.
  PairingService(PairingHost& host, std::weak_ptr<PairingHost> host_keep, std::shared_ptr<PairingTransport> transport);
  PairingService(const PairingService&) = delete;
  PairingService& operator=(const PairingService&) = delete;

  // Runs `step` on the stored session (only on attempt `serial` when given),
  // then delivers, trusts and marks as above. False when no session ran it.
  bool update_pairing(const Step& step, std::optional<std::uint64_t> serial = std::nullopt);
  void deliver_pairing_messages(const LinkHandle& link, const protocol::PeerInfo& peer,
                                const StepMessages& messages);
  // Stores a new attempt in place of the old one (whose link is released;
  // nothing is sent to its peer), marks the state changed and returns the
  // serial the new attempt was given.
  std::uint64_t set_pairing(PairingSession session);
  // Null while the slot is empty.
  std::optional<protocol::PairingView> pairing_view() const;
  // A joiner in "starting" without a peer is in the slot (attempt `serial`
  // when given).
  bool pairing_joiner_starting(std::optional<std::uint64_t> serial = std::nullopt) const;
  // The stored attempt's LAN link, or null.
  LinkHandle pairing_link() const;
  PairingTransport& transport() { return *transport_; }

  // The UI's pairing actions.
  void create_pairing();
  void join_pairing(std::string_view input);
  boost::asio::awaitable<void> pair_nearby(std::string device_id);
  void confirm_pairing(bool yes);
  void close_pairing();

  // Messages from the signaling server ("pair-*" and "error").
  void handle_pair_message(const nlohmann::json& message);
  // "pair-*" text messages on a LAN link, already read as JSON.
  void handle_pairing(const nlohmann::json& message, const LinkHandle& link);
  void pairing_signaling_lost();
  void pairing_link_lost(const LinkHandle& link);

  // The joiner's LAN code search for attempt `serial`, as a detached task.
  void spawn_pairing_task(std::string code, std::uint64_t serial);
  boost::asio::awaitable<void> pairing_task(std::string code, std::uint64_t serial);

 private:
  // Ends the stored attempt as `close_pairing` does and stores `session` in
  // its place, under one lock; returns the new attempt's serial.
  std::uint64_t start_attempt(PairingSession session);
  void take_knock(const PairingMessage& m, const LinkHandle& link, std::uint64_t serial, const std::string& commit);
  void nearby_knock(const PairingMessage& m, const LinkHandle& link);
  void code_knock(const PairingMessage& m, const LinkHandle& link);
  std::int64_t now_ms() const { return host_.clock().wall_millis(); }

  PairingHost& host_;
  std::weak_ptr<PairingHost> host_keep_;
  std::shared_ptr<PairingTransport> transport_;
  engine::Guarded<std::optional<PairingSession>> slot_{engine::LockRank::pairing};
  std::atomic<std::uint64_t> serial_{0};
};

}  // namespace kovalin::pairing
