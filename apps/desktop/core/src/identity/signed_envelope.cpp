/*
 * Builds the signed JSON text of an outgoing envelope and checks an incoming one. Both directions
 * pass the same five fields, in the same order, through envelope_signing_text, so changing one of
 * them on the way breaks the signature.
 */
#include "identity/signed_envelope.hpp"

#include <nlohmann/json.hpp>

#include "identity/labelled_text.hpp"
#include "identity/p256.hpp"
#include "protocol/strict_json.hpp"
#include "validation/text.hpp"

namespace kovalin::identity {

Result<std::string> sign_envelope(const DeviceIdentity& identity, std::string_view to, std::string_view sid,
                                  std::string_view kind, const nlohmann::json& payload) {
  protocol::Envelope e;
  // The writer repairs ill-formed UTF-8; sign what will actually be sent.
  e.sid = validation::to_valid_utf8(sid);
  e.kind = validation::to_valid_utf8(kind);
  e.from = identity.id;
  e.to = validation::to_valid_utf8(to);
  // The payload becomes text once, and that string is both signed and sent, so the receiver need
  // not reproduce the JSON formatting.
  e.body = protocol::write_generic(payload);
  auto text = envelope_signing_text(e.from, e.to, e.sid, e.kind, e.body);
  if (!text) return fail(Error::message("signing an envelope", "sid or kind holds a line feed"));
  e.sig = sign_with_identity(identity, *text);
  return protocol::serialize_envelope(e);
}

std::optional<protocol::Envelope> verify_signed_envelope(std::string_view text, std::string_view own_id,
                                                         const TrustedKeyLookup& trusted_key) {
  auto envelope = protocol::deserialize_envelope(text);
  if (!envelope) return std::nullopt;
  if (envelope->v != protocol::kEnvelopeVersion || envelope->to != own_id) return std::nullopt;
  // `from` is only a claim until the signature holds. The key comes from the lookup, not from the
  // envelope, so a sender cannot supply its own.
  const std::optional<std::string> public_key = trusted_key(envelope->from);
  if (!public_key) return std::nullopt;
  auto signing_text =
      envelope_signing_text(envelope->from, envelope->to, envelope->sid, envelope->kind, envelope->body);
  if (!signing_text) return std::nullopt;
  if (!verify_p256_signature(*public_key, *signing_text, envelope->sig)) return std::nullopt;
  return std::move(*envelope);
}

}  // namespace kovalin::identity
