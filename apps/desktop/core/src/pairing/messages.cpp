/*
 * Translates pairing messages between JSON and plain structs. Incoming text goes through
 * `parse_pairing_message` to `read_pairing_message`, which settles the outer type and its fields;
 * the step inside a "pair-msg" stays raw JSON in `data` until `read_step` is called on it.
 * Outgoing steps go the other way: a step builder fills a `StepMessage`, `write_step` turns it
 * into JSON, and `lan_step_message` or `server_step_message` wraps the result.
 */
#include "pairing/messages.hpp"

#include <array>
#include <utility>

#include "protocol/strict_json.hpp"
#include "validation/text.hpp"

namespace kovalin::pairing {
namespace {

using nlohmann::json;

// Used in both directions, by `read_step` and by `step_name`, so a new step kind needs its row
// here to be read or written.
constexpr std::array<std::pair<std::string_view, StepKind>, 5> kSteps{{
    {"nonce", StepKind::nonce},
    {"reveal", StepKind::reveal},
    {"accept", StepKind::accept},
    {"reject", StepKind::reject},
    {"miss", StepKind::miss},
}};

// Serves reading only. The builders at the end of the file spell their "t" themselves, so a
// renamed type has to change in both places.
constexpr std::array<std::pair<std::string_view, PairingMessageType>, 7> kTypes{{
    {"pair-knock", PairingMessageType::knock},
    {"pair-found", PairingMessageType::found},
    {"pair-msg", PairingMessageType::msg},
    {"pair-code", PairingMessageType::code},
    {"pair-request", PairingMessageType::request},
    {"pair-expired", PairingMessageType::expired},
    {"error", PairingMessageType::error},
}};

// A missing member and one of another JSON type give the same empty result; the type test also
// keeps `get` from throwing.
std::optional<std::string> text_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string_view step_name(StepKind kind) {
  for (const auto& [name, k] : kSteps)
    if (k == kind) return name;
  // Reached by a kind without a row in `kSteps`; the "k" written for it would be empty and
  // `read_step` would refuse it.
  return {};
}

// Strings in generic values must be valid UTF-8 for the writer not to throw.
json text(std::string_view s) { return validation::to_valid_utf8(s); }

}  // namespace

std::optional<StepMessage> read_step(const json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto k = text_member(data, "k");
  if (!k) return std::nullopt;
  for (const auto& [name, kind] : kSteps) {
    if (*k != name) continue;
    StepMessage step{kind, std::nullopt, std::nullopt, std::nullopt};
    // The kind decides which members are looked at: an "accept" that also carries a "nonce" yields
    // its "sig" alone. A step whose member is missing is still returned, with that field empty.
    if (kind == StepKind::nonce || kind == StepKind::reveal) step.nonce = text_member(data, "nonce");
    if (kind == StepKind::nonce) step.mac = text_member(data, "mac");
    if (kind == StepKind::accept) step.sig = text_member(data, "sig");
    return step;
  }
  return std::nullopt;
}

json write_step(const StepMessage& step) {
  json out = json::object();
  out["k"] = std::string(step_name(step.kind));
  // An absent value leaves its key out instead of writing null.
  if (step.nonce) out["nonce"] = text(*step.nonce);
  if (step.mac) out["mac"] = text(*step.mac);
  if (step.sig) out["sig"] = text(*step.sig);
  return out;
}

json nonce_step(std::string_view nonce, const std::optional<std::string>& mac) {
  return write_step({StepKind::nonce, std::string(nonce), mac, std::nullopt});
}
json reveal_step(std::string_view nonce) {
  return write_step({StepKind::reveal, std::string(nonce), std::nullopt, std::nullopt});
}
json accept_step(std::string_view sig) {
  return write_step({StepKind::accept, std::nullopt, std::nullopt, std::string(sig)});
}
json reject_step() { return write_step({StepKind::reject, std::nullopt, std::nullopt, std::nullopt}); }
json miss_step() { return write_step({StepKind::miss, std::nullopt, std::nullopt, std::nullopt}); }

std::optional<PairingMessage> read_pairing_message(const json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto t = text_member(message, "t");
  if (!t) return std::nullopt;
  // Run on the spot, so that an unknown type ends the reading before any other member is examined.
  const auto type = [&]() -> std::optional<PairingMessageType> {
    for (const auto& [name, ty] : kTypes)
      if (*t == name) return ty;
    return std::nullopt;
  }();
  if (!type) return std::nullopt;

  PairingMessage out;
  out.type = *type;
  switch (*type) {
    case PairingMessageType::knock:
    case PairingMessageType::found:
    case PairingMessageType::request: {
      auto it = message.find("peer");
      if (it == message.end()) return std::nullopt;
      auto peer = protocol::peer_info_from_value(*it);
      if (!peer) return std::nullopt;
      out.peer = std::move(*peer);
      // A missing code stays absent, which tells a nearby knock from a code search.
      if (*type == PairingMessageType::knock) out.code = text_member(message, "code");
      if (*type == PairingMessageType::found) out.commit = text_member(message, "commit").value_or("");
      break;
    }
    case PairingMessageType::msg: {
      out.from = text_member(message, "from");
      auto it = message.find("data");
      // Copied without checks. When "data" is missing the field stays null, which `read_step`
      // refuses because it is not an object.
      if (it != message.end()) out.data = *it;
      break;
    }
    case PairingMessageType::code:
      // An unusable code becomes an empty text here, whereas the error case below leaves it
      // absent.
      out.code = text_member(message, "code").value_or("");
      break;
    case PairingMessageType::error:
      out.code = text_member(message, "code");
      break;
    // Carries nothing but its type.
    case PairingMessageType::expired:
      break;
  }
  return out;
}

std::optional<PairingMessage> parse_pairing_message(std::string_view text) {
  auto value = protocol::parse_generic(text);
  if (!value) return std::nullopt;
  return read_pairing_message(*value);
}

// nlohmann turns a braced list of pairs that start with a string into an object, so this gives
// {"data": step, "t": "pair-msg"} and not an array.
json lan_step_message(const json& step) { return json{{"t", "pair-msg"}, {"data", step}}; }

json server_step_message(std::string_view to, const json& step) {
  return json{{"t", "pair-msg"}, {"to", text(to)}, {"data", step}};
}

json knock_message(const protocol::PeerInfo& self, const std::optional<std::string>& code) {
  json out{{"t", "pair-knock"}, {"peer", protocol::write_peer_info(self)}};
  // The key is added only for a code search, matching how `read_pairing_message` reads a knock.
  if (code) out["code"] = text(*code);
  return out;
}

json found_message(const protocol::PeerInfo& self, std::string_view commit) {
  return json{{"t", "pair-found"}, {"peer", protocol::write_peer_info(self)}, {"commit", text(commit)}};
}

}  // namespace kovalin::pairing
