#pragma once
// One pairing attempt, as the engine's pairing slot holds it, and the steps
// that move it on. The steps are pure: they change the session and return
// the step messages to send; the engine runs them under the slot's lock and
// delivers what they return after releasing it (pairing/service.hpp).
//
// Stages: "starting", "code", "exchange", "confirm", "waitingPeer", "done",
// "failed"; the last two are final and no step changes them.
//
// Contract
//   - `verify_identity` takes the peer only while none is set and the
//     session is not finished: a second identity message is ignored, so a
//     relay cannot restart the exchange under a new identity.
//   - The creator takes the joiner's "nonce" once, the joiner the creator's
//     "reveal" once: either a well-formed nonce is stored or the session
//     fails ("bad-commit", or "qr-mismatch" for a wrong QR tag). Nothing can
//     leave the peer's nonce unset for a second try.
//   - An "accept" before the joiner's "reveal" is held and checked right
//     after it; one that does not verify fails with "bad-signature".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "identity/identity.hpp"
#include "pairing/transport.hpp"
#include "protocol/peer.hpp"
#include "protocol/ui_views.hpp"

namespace kovalin::pairing {

inline constexpr std::string_view kCreator = "creator";
inline constexpr std::string_view kJoiner = "joiner";

namespace stage {
inline constexpr std::string_view starting = "starting";
inline constexpr std::string_view code = "code";
inline constexpr std::string_view exchange = "exchange";
inline constexpr std::string_view confirm = "confirm";
inline constexpr std::string_view waiting_peer = "waitingPeer";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view failed = "failed";
}  // namespace stage

// How long a code stays valid, from the start and again from the moment the
// signaling server assigns it.
inline constexpr std::int64_t kCodeLifetimeMs = 300'000;

using StepMessages = std::vector<nlohmann::json>;

struct PairingSession {
  std::string_view role;   // kCreator or kJoiner
  std::string_view stage;  // one of `stage::`
  std::string code;
  std::string qr;  // creator: the pairing link, once the server assigned the code
  std::string nonce;
  std::string peer_nonce;
  std::string peer_commit;  // joiner: the creator's commitment
  std::string sas;
  std::string error;
  std::optional<protocol::PeerInfo> peer;  // cleaned for display
  std::optional<std::string> qr_secret;
  std::optional<std::string> expected_peer;
  std::optional<std::string> pending_accept;
  std::int64_t expires_at = 0;
  LinkHandle link;
  std::uint32_t misses = 0;
  bool qr_verified = false;
  bool accepted_local = false;
  bool accepted_peer = false;
  bool miss_seen = false;
  // Which attempt this is; given by the slot when the session is stored, so
  // that a task started for one attempt never touches a later one.
  std::uint64_t serial = 0;

  static PairingSession create(std::string_view role, LinkHandle link, std::int64_t now_ms);

  bool is_creator() const { return role == kCreator; }
  bool finished() const { return stage == stage::done || stage == stage::failed; }
  // A joiner still looking for its creator.
  bool joiner_starting() const { return role == kJoiner && stage == stage::starting && !peer; }

  StepMessages fail(std::string_view code);
  protocol::PairingView view() const;

  // The peer's identity, from "pair-request", "pair-found" or a LAN knock,
  // with the commitment that came with it (empty when none).
  StepMessages verify_identity(const identity::DeviceIdentity& own, const protocol::PeerInfo& peer,
                               std::string_view commit);
  StepMessages handle_step(const identity::DeviceIdentity& own, const nlohmann::json& data);
  // This user's answer to the short authentication string.
  StepMessages confirm(const identity::DeviceIdentity& own, bool yes);

 private:
  void verify_signature(std::string_view own_id, const std::optional<std::string>& sig);
};

}  // namespace kovalin::pairing
