/*
 * Moves one pairing attempt through its stages and returns the messages each step owes the peer.
 * After the identities, the joiner sends its nonce first; the creator checks it and reveals its
 * own, which the joiner checks against the earlier commitment. Both sides then hold a short string
 * for the users to compare, and each signs its acceptance. The local and the peer's acceptance may
 * come in either order, and the second one completes the attempt. Nothing here locks, so callers
 * must serialize access to a stored session.
 */
#include "pairing/session.hpp"

#include "pairing/exchange.hpp"
#include "pairing/messages.hpp"

namespace kovalin::pairing {
namespace {

// Both sides reach the SAS check the same way once the nonces agree.
void enter_confirm(PairingSession& s, AgreedValues agreed) {
  // A stored peer nonce is also the mark that makes handle_step ignore a second nonce or reveal.
  s.peer_nonce = std::move(agreed.peer_nonce);
  s.sas = std::move(agreed.sas);
  s.qr_verified = agreed.qr_verified;
  s.stage = stage::confirm;
}

}  // namespace

PairingSession PairingSession::create(std::string_view role, LinkHandle link, std::int64_t now_ms) {
  PairingSession s;
  // The view is pointed at a constant and not at the argument, whose text may not outlive the
  // session. Any role other than creator becomes joiner.
  s.role = role == kCreator ? kCreator : kJoiner;
  s.stage = stage::starting;
  s.nonce = make_pairing_nonce();
  s.expires_at = now_ms + kCodeLifetimeMs;
  s.link = std::move(link);
  return s;
}

StepMessages PairingSession::fail(std::string_view code) {
  // The first outcome stands: a lost link after done, or a second error, changes neither stage nor
  // reason. The empty result lets callers fail and return in one statement.
  if (!finished()) {
    stage = stage::failed;
    error = std::string(code);
  }
  return {};
}

protocol::PairingView PairingSession::view() const {
  protocol::PairingView v;
  v.role = std::string(role);
  v.stage = std::string(stage);
  v.code = code;
  v.qr = qr;
  v.expiresAt = expires_at;
  // Only what is displayed is copied; the peer's device id and public key stay in the session.
  if (peer) v.peer = protocol::PeerSummary{peer->name, peer->type, peer->os};
  v.sas = sas;
  v.qrVerified = qr_verified;
  v.error = error;
  return v;
}

StepMessages PairingSession::verify_identity(const identity::DeviceIdentity& own, const protocol::PeerInfo& claimed,
                                             std::string_view commit) {
  if (peer || finished()) return {};
  auto checked = check_peer_identity(claimed, own.id, expected_peer);
  if (!checked) return fail(checked.error().text());
  stage = stage::exchange;
  peer_commit = std::string(commit);
  peer = std::move(*checked);
  if (is_creator()) return {};  // waits for the joiner's nonce
  // The peer was set just above, so its key is available here. The joiner commits itself by
  // sending its nonce before it has seen the creator's.
  return {joiner_nonce_step(nonce, own.public_key, peer->publicKey, qr_secret)};
}

StepMessages PairingSession::handle_step(const identity::DeviceIdentity& own, const nlohmann::json& data) {
  if (!peer || finished()) return {};
  const auto step = read_step(data);
  if (!step) return {};
  switch (step->kind) {
    case StepKind::nonce: {
      if (!is_creator() || !peer_nonce.empty()) return {};
      auto agreed = accept_joiner_nonce(own.public_key, nonce, peer->publicKey, qr_secret, step->nonce, step->mac);
      if (!agreed) return fail(agreed.error().text());
      enter_confirm(*this, std::move(*agreed));
      // The creator's nonce leaves only after the joiner's was accepted, so the joiner cannot
      // choose its own to suit it.
      return {reveal_step(nonce)};
    }
    case StepKind::reveal: {
      if (is_creator() || !peer_nonce.empty()) return {};
      auto agreed =
          accept_creator_reveal(peer_commit, peer->publicKey, own.public_key, nonce, qr_secret.has_value(), step->nonce);
      if (!agreed) return fail(agreed.error().text());
      enter_confirm(*this, std::move(*agreed));
      if (pending_accept) {
        // Checked only now because the signature covers the string that enter_confirm has just
        // stored. The reset is needed since a moved-from optional stays engaged.
        std::optional<std::string> held = std::move(pending_accept);
        pending_accept.reset();
        verify_signature(own.id, held);
      }
      return {};
    }
    case StepKind::accept:
      if (stage == stage::exchange) {
        // Held as sent; a missing signature is kept as one that cannot verify.
        pending_accept = step->sig.value_or(std::string());
      } else {
        verify_signature(own.id, step->sig);
      }
      return {};
    case StepKind::reject:
      return fail(kRejected);
    case StepKind::miss:
      return {};
  }
  return {};
}

void PairingSession::verify_signature(std::string_view own_id, const std::optional<std::string>& sig) {
  if (!verify_pairing_accept(*peer, own_id, sas, sig)) {
    fail(kBadSignature);
    return;
  }
  accepted_peer = true;
  // If the local user has not answered yet, the stage stays at confirm, and confirm finishes the
  // attempt later.
  if (accepted_local) stage = stage::done;
}

StepMessages PairingSession::confirm(const identity::DeviceIdentity& own, bool yes) {
  // A repeated answer has no effect, because the first one already moved the stage on.
  if (stage != stage::confirm || !peer) return {};
  if (!yes) {
    fail(kDeclined);
    // fail itself sends nothing, so the reject is returned here. The peer is still set, which lets
    // it be delivered.
    return {reject_step()};
  }
  accepted_local = true;
  const std::string sig = sign_pairing_accept(own, peer->deviceId, sas);
  stage = accepted_peer ? stage::done : stage::waiting_peer;
  return {accept_step(sig)};
}

}  // namespace kovalin::pairing
