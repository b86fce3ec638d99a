/*
 * Draws and checks the values two devices agree on while pairing, keeping no state between calls.
 * The joiner sends the nonce built by `joiner_nonce_step`, the creator passes it to
 * `accept_joiner_nonce`, and the joiner passes the later reveal to `accept_creator_reveal`. Both
 * end in `pairing_sas` with the same four inputs, so matching keys and nonces give matching texts.
 * The accept signatures then tie that text to the two device ids.
 */
#include "pairing/exchange.hpp"

#include <fmt/format.h>

#include <array>

#include "common/encoding.hpp"
#include "common/random.hpp"
#include "identity/labelled_text.hpp"
#include "identity/p256.hpp"
#include "pairing/messages.hpp"
#include "validation/text.hpp"

namespace kovalin::pairing {

std::string make_pairing_nonce() {
  std::array<std::uint8_t, kNonceBytes> bytes{};
  random_bytes(bytes);
  return base64url_encode(bytes);
}

bool is_pairing_nonce(std::string_view text) {
  // Padded Base64url of 16 bytes would be 24 characters long, so the length test already turns it
  // away before decoding.
  if (text.size() != kNonceLength) return false;
  const auto bytes = base64url_decode(text);
  return bytes && bytes->size() == kNonceBytes;
}

std::optional<std::string> pairing_code_from_draw(std::uint32_t v) {
  // Widened to 64 bits first, since a 32-bit product would lose the high half that becomes the
  // code.
  const std::uint64_t product = std::uint64_t{v} * 1'000'000u;
  // The limit leaves 4096 accepted draws for each code, because 4096 * 1000000 is 4096000000.
  // Draws 0 to 4095 give "000000", 4096 to 4294 are refused, and 4295 gives 4295000000, whose high
  // half is 1 and low half 32704, so "000001".
  if (static_cast<std::uint32_t>(product) > 4'095'999'999u) return std::nullopt;
  return fmt::format("{:06}", product >> 32);
}

std::string draw_pairing_code() {
  for (;;) {
    std::array<std::uint8_t, 4> b{};
    random_bytes(b);
    // Each byte is widened before its shift; as a plain int, a first byte of 128 or more would not
    // fit when moved up 24 bits.
    const std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                            (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    if (auto code = pairing_code_from_draw(v)) return std::move(*code);
  }
}

Result<AgreedValues> accept_joiner_nonce(std::string_view creator_public_key, std::string_view creator_nonce,
                                         std::string_view joiner_public_key,
                                         const std::optional<std::string>& qr_secret,
                                         const std::optional<std::string>& nonce,
                                         const std::optional<std::string>& mac) {
  if (!nonce || !is_pairing_nonce(*nonce)) return fail(Errc::bad_commit);
  AgreedValues out;
  out.peer_nonce = *nonce;
  if (mac && qr_secret) {
    if (!identity::verify_pairing_qr_tag(*qr_secret, creator_public_key, joiner_public_key, *nonce, *mac))
      return fail(Errc::qr_mismatch);
    out.qr_verified = true;
  }
  // The peer is the joiner here, so its nonce goes last; `accept_creator_reveal` puts the peer's
  // nonce third.
  out.sas = identity::pairing_sas(creator_public_key, joiner_public_key, creator_nonce, *nonce);
  return out;
}

Result<AgreedValues> accept_creator_reveal(std::string_view peer_commit, std::string_view creator_public_key,
                                           std::string_view joiner_public_key, std::string_view joiner_nonce,
                                           bool holds_qr_secret, const std::optional<std::string>& nonce) {
  if (!nonce || !is_pairing_nonce(*nonce)) return fail(Errc::bad_commit);
  // The commitment covers the creator's key as well as the nonce, so the right nonce under another
  // key fails too.
  if (identity::pairing_commitment(*nonce, creator_public_key) != peer_commit) return fail(Errc::bad_commit);
  AgreedValues out;
  out.peer_nonce = *nonce;
  out.sas = identity::pairing_sas(creator_public_key, joiner_public_key, *nonce, joiner_nonce);
  out.qr_verified = holds_qr_secret;
  return out;
}

Result<protocol::PeerInfo> check_peer_identity(const protocol::PeerInfo& peer, std::string_view own_id,
                                               const std::optional<std::string>& expected_peer) {
  const auto derived = identity::device_id_from_public_key(peer.publicKey);
  if (!derived || *derived != peer.deviceId) return fail(Errc::bad_identity);
  if (peer.deviceId == own_id) return fail(Errc::bad_identity);
  if (expected_peer && *expected_peer != peer.deviceId) return fail(Errc::qr_mismatch);
  // Only the display texts are replaced. The key and device id stay as received, because
  // `verify_pairing_accept` needs exactly the values checked above.
  protocol::PeerInfo cleaned = peer;
  cleaned.name = clean_peer_name(peer.name);
  cleaned.type = validation::clean_display_text(peer.type, "?");
  // The pairing sheet shows the os too, while the user compares the codes.
  cleaned.os = validation::clean_display_text(peer.os, "");
  return cleaned;
}

std::string clean_peer_name(std::string_view name) { return validation::clean_display_text(name, "KOVALIN"); }

nlohmann::json joiner_nonce_step(std::string_view joiner_nonce, std::string_view joiner_public_key,
                                 std::string_view creator_public_key, const std::optional<std::string>& qr_secret) {
  std::optional<std::string> mac;
  // Takes the same values in the same order as the check in `accept_joiner_nonce`; a change on one
  // side makes every scanned link fail there.
  if (qr_secret) mac = identity::pairing_qr_tag(*qr_secret, creator_public_key, joiner_public_key, joiner_nonce);
  return nonce_step(joiner_nonce, mac);
}

std::string sign_pairing_accept(const identity::DeviceIdentity& own, std::string_view peer_id, std::string_view sas) {
  return identity::sign_with_identity(own, identity::pairing_auth_text(own.id, peer_id, sas));
}

bool verify_pairing_accept(const protocol::PeerInfo& peer, std::string_view own_id, std::string_view sas,
                           const std::optional<std::string>& sig) {
  if (!sig) return false;
  // The ids are swapped compared with signing: the peer put its own id first, so it comes first
  // here.
  return identity::verify_p256_signature(peer.publicKey, identity::pairing_auth_text(peer.deviceId, own_id, sas),
                                         *sig);
}

}  // namespace kovalin::pairing
