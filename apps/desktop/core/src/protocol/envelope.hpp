#pragma once
// The signed envelope: the record in which paired devices send each other
// control messages that must be authentic (session offer, answer, ICE
// candidates, close; poke; unpair). This file is only the record and its
// JSON form; signing and checking live with the device identity.
//
// Contract
//   - `Envelope` is a plain value owning its texts. `body` is the payload's
//     compact JSON text carried as a string, so the signed bytes arrive as
//     they were signed.
//   - `serialize_envelope` writes one compact object, the seven members in
//     declared order, `v` as a number. It never fails; a text that is not
//     valid UTF-8 is written with U+FFFD in place of each ill-formed sequence
//     (strict_json.hpp), so writing and reading a valid envelope round-trips
//     byte for byte.
//   - `deserialize_envelope` reads one complete JSON text: an object (keys in
//     any order, unknown keys skipped) or an array of exactly seven elements
//     in declared order; whitespace only around it. Every member is required,
//     the six texts must be JSON strings (null refused) and `v` an integer
//     0..255. `v` other than 1 is read here and refused by the signature
//     check. Any failure refuses the whole envelope.
//   Pure functions, no locks, nothing throws.
#include <array>
#include <string>
#include <string_view>

#include "protocol/strict_json.hpp"
#include "protocol/widths.hpp"

namespace kovalin::protocol {

inline constexpr EnvelopeVersion kEnvelopeVersion = 1;

struct Envelope {
  EnvelopeVersion v = kEnvelopeVersion;
  std::string sid;   // session or exchange id, chosen by the sender
  std::string kind;  // "offer", "answer", "ice", "bye", "poke", "unpair"
  std::string from;  // sender's device id
  std::string to;    // recipient's device id
  std::string body;  // payload as compact JSON text
  std::string sig;   // Base64url P-256 signature over the signing text (86 characters)

  bool operator==(const Envelope&) const = default;
};

// Member names in declared order (JSON keys and array positions).
inline constexpr std::array<std::string_view, 7> kEnvelopeFields{"v", "sid", "kind", "from",
                                                                  "to", "body", "sig"};

void serialize_envelope(JsonWriter& w, const Envelope& envelope);
std::string serialize_envelope(const Envelope& envelope);

JsonResult<Envelope> read_envelope(JsonValue v);
JsonResult<Envelope> deserialize_envelope(std::string_view text);

}  // namespace kovalin::protocol
