/*
 * Writes an Envelope as a JSON object and reads one back from parsed JSON. Both directions rest on
 * the declared member order: position i in kEnvelopeFields is also the array position and the
 * index that required() is asked for. Reading hands back the first error it meets, so a
 * half-filled Envelope never leaves.
 */
#include "protocol/envelope.hpp"

#include <utility>

namespace kovalin::protocol {

namespace {
constexpr std::string_view kExpected = "struct Envelope with 7 elements";
}

void serialize_envelope(JsonWriter& w, const Envelope& e) {
  w.begin_object();
  w.key("v").uint(e.v);
  w.key("sid").string(e.sid);
  w.key("kind").string(e.kind);
  w.key("from").string(e.from);
  w.key("to").string(e.to);
  w.key("body").string(e.body);
  w.key("sig").string(e.sig);
  w.end_object();
}

std::string serialize_envelope(const Envelope& envelope) { return json_text(serialize_envelope, envelope); }

JsonResult<Envelope> read_envelope(JsonValue value) {
  auto bound = bind_members(value, kEnvelopeFields, kExpected);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // Only arrays are measured here; in an object, a lacking member surfaces in required() below.
  if (bound->from_array && bound->array_size != kEnvelopeFields.size())
    return std::unexpected(invalid_length(bound->array_size, kExpected));

  Envelope e;
  auto v = bound->required(0, kEnvelopeFields[0]);
  if (!v) return std::unexpected(std::move(v.error()));
  auto version = read_uint<EnvelopeVersion>(*v);
  if (!version) return std::unexpected(std::move(version.error()));
  e.v = *version;

  // Same order as kEnvelopeFields without its first name, since texts[i] receives member i + 1:
  // sid is slot 0 and member 1, sig is slot 5 and member 6.
  std::string* texts[] = {&e.sid, &e.kind, &e.from, &e.to, &e.body, &e.sig};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto member = bound->required(i + 1, kEnvelopeFields[i + 1]);
    if (!member) return std::unexpected(std::move(member.error()));
    auto text = read_string(*member);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[i] = std::string(*text);
  }
  return e;
}

JsonResult<Envelope> deserialize_envelope(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return read_envelope(doc->root());
}

}  // namespace kovalin::protocol
