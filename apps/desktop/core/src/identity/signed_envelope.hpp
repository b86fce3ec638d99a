#pragma once
// Signing and checking of envelopes between paired devices.
//
// Contract
//   - `sign_envelope` fills an envelope from this device (`from` = own id,
//     `v` = 1), writes the payload as compact JSON into `body`, signs the
//     envelope's signing text and returns the envelope's JSON text. Its only
//     failure is a `sid` or `kind` holding a line feed: values are joined by
//     line feeds in the signed text, so such a value could make two
//     different envelopes sign the same text.
//   - `verify_signed_envelope` returns the envelope only when it reads as an
//     envelope, has `v` = 1, is addressed to `own_id` byte for byte, comes
//     from a device that `trusted_key` knows, has no line feed in `sid` or
//     `kind`, and carries a valid signature by that device's stored key over
//     the fields exactly as received. Every refusal is the same empty result
//     with nothing logged; there is no size limit of its own.
//   - `trusted_key` is called once, with `from`, and returns a copy of the
//     trusted device's public key text or nothing. The engine takes its
//     trusted-device lock inside it and releases it before returning; the
//     signature check runs after, with no lock held.
//   Both functions are otherwise pure and safe from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/error.hpp"
#include "identity/identity.hpp"
#include "protocol/envelope.hpp"

namespace kovalin::identity {

using TrustedKeyLookup = std::function<std::optional<std::string>(std::string_view device_id)>;

Result<std::string> sign_envelope(const DeviceIdentity& identity, std::string_view to, std::string_view sid,
                                  std::string_view kind, const nlohmann::json& payload);

std::optional<protocol::Envelope> verify_signed_envelope(std::string_view text, std::string_view own_id,
                                                         const TrustedKeyLookup& trusted_key);

}  // namespace kovalin::identity
