#pragma once
// The values of a pairing exchange and the checks on what the peer sends,
// without the session that holds them: nonces, the 6-digit pairing code,
// and the two commit-and-reveal steps that give both sides the same short
// authentication string (SAS).
//
// Contract
//   - A nonce (and the creator's QR secret) is 16 CSPRNG bytes as Base64url
//     without padding: exactly 22 characters. `is_pairing_nonce` accepts
//     only that form (the one canonical text of 16 bytes).
//   - `accept_joiner_nonce` (creator, on "nonce") and
//     `accept_creator_reveal` (joiner, on "reveal") return what the session
//     takes on success: the peer's nonce, the SAS, and whether the attempt
//     is bound to the QR secret. A nonce that is missing, not a text, or not
//     of the exact nonce form fails with "bad-commit", so an empty or
//     malformed nonce can never leave the session waiting for another one.
//     The caller runs each of them at most once per session: the step is
//     taken only while the peer's nonce is unknown, and either outcome ends
//     that (a nonce is stored, or the session fails). That is what keeps a
//     relay from trying a second nonce after learning the creator's reveal.
//   - SAS values are always taken creator first: creator key, joiner key,
//     creator nonce, joiner nonce.
//   Pure functions (the random draws aside); no locks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/error.hpp"
#include "identity/identity.hpp"
#include "protocol/peer.hpp"

namespace kovalin::pairing {

inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kNonceLength = 22;

// Failure codes stored in a failed session (their texts from the error table).
inline constexpr std::string_view kBadCode = code_text(Errc::bad_code);
inline constexpr std::string_view kOffline = code_text(Errc::offline);
inline constexpr std::string_view kUnreachable = code_text(Errc::unreachable);
inline constexpr std::string_view kPairInvalid = code_text(Errc::pair_invalid);
inline constexpr std::string_view kExpired = code_text(Errc::expired);
inline constexpr std::string_view kConnection = code_text(Errc::connection);
inline constexpr std::string_view kRejected = code_text(Errc::rejected);
inline constexpr std::string_view kDeclined = code_text(Errc::declined);
inline constexpr std::string_view kBadIdentity = code_text(Errc::bad_identity);
inline constexpr std::string_view kQrMismatch = code_text(Errc::qr_mismatch);
inline constexpr std::string_view kBadCommit = code_text(Errc::bad_commit);
inline constexpr std::string_view kBadSignature = code_text(Errc::bad_signature);

// 16 random bytes as 22 Base64url characters: a session nonce or a QR secret.
std::string make_pairing_nonce();
bool is_pairing_nonce(std::string_view text);

// The code for a 32-bit draw v: the high half of v * 1000000 when its low
// half is at most 4095999999 (so every code is equally likely), as six
// digits with leading zeros; nothing when the draw must be repeated.
std::optional<std::string> pairing_code_from_draw(std::uint32_t v);
std::string draw_pairing_code();

struct AgreedValues {
  std::string peer_nonce;
  std::string sas;
  bool qr_verified = false;

  bool operator==(const AgreedValues&) const = default;
};

// The creator's check of the joiner's "nonce". A text `mac` is checked only
// when the creator holds a QR secret: not decoding, not 32 bytes or
// different fails with "qr-mismatch"; a match binds the attempt to the
// secret. Without a `mac` the attempt counts as verified by code.
Result<AgreedValues> accept_joiner_nonce(std::string_view creator_public_key, std::string_view creator_nonce,
                                         std::string_view joiner_public_key,
                                         const std::optional<std::string>& qr_secret,
                                         const std::optional<std::string>& nonce,
                                         const std::optional<std::string>& mac);

// The joiner's check of the creator's "reveal" against the commitment that
// came with the creator's identity: anything but a nonce whose commitment
// over the creator's key equals `peer_commit` fails with "bad-commit". The
// attempt is bound to the QR secret exactly when the joiner holds one (its
// "mac" was checked by the creator).
Result<AgreedValues> accept_creator_reveal(std::string_view peer_commit, std::string_view creator_public_key,
                                           std::string_view joiner_public_key, std::string_view joiner_nonce,
                                           bool holds_qr_secret, const std::optional<std::string>& nonce);

// The checks on a peer's identity, in order: its key must give its device
// id ("bad-identity"), it must not claim this device's id ("bad-identity"),
// and it must be the device a link or a nearby choice named, when one did
// ("qr-mismatch"). Returns the peer with `name`, `type` and `os` cleaned
// for display (fallbacks "KOVALIN", "?" and empty).
Result<protocol::PeerInfo> check_peer_identity(const protocol::PeerInfo& peer, std::string_view own_id,
                                               const std::optional<std::string>& expected_peer);
// A peer's name as shown or notified, on every pairing path.
std::string clean_peer_name(std::string_view name);

// The joiner's "nonce" step; it carries "mac" when the joiner holds a QR
// secret (from a scanned link).
nlohmann::json joiner_nonce_step(std::string_view joiner_nonce, std::string_view joiner_public_key,
                                 std::string_view creator_public_key, const std::optional<std::string>& qr_secret);

// The "accept" signature: this device's id first, then the peer's, then
// the SAS. The check builds the same text from the other side.
std::string sign_pairing_accept(const identity::DeviceIdentity& own, std::string_view peer_id, std::string_view sas);
bool verify_pairing_accept(const protocol::PeerInfo& peer, std::string_view own_id, std::string_view sas,
                           const std::optional<std::string>& sig);

}  // namespace kovalin::pairing
