/*
 * Translates between the signaling server's JSON texts and the typed messages of the program.
 * `decode_server_message` picks a reader by the "t" member, and `write_client_message` does the
 * reverse through the `Writer` visitor. Readers are lenient: a missing or mistyped member becomes
 * an empty text, false or null, and only a text that does not parse is an error.
 * `answer_challenge` builds the signed `Hello` from a nonce.
 */
#include "signaling/messages.hpp"

#include <utility>

#include "identity/labelled_text.hpp"

namespace kovalin::signaling {

namespace {

using json = nlohmann::json;
using protocol::JsonWriter;

// The member `key` when it is a text, else "".
std::string text_or_empty(const json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Welcome read_welcome(const json& message) {
  return Welcome{protocol::collect_ice_servers(message, protocol::build_ice_server)};
}

ServerError read_error(json message) {
  auto it = message.find("code");
  // Copied out before `message` is moved into the result; a missing code becomes null.
  json code = it != message.end() ? *it : json(nullptr);
  return ServerError{std::move(code), std::move(message)};
}

PeerPresence read_peer(const json& message) {
  auto it = message.find("online");
  // Only a JSON `true` counts as online; 1 or "true" reads as offline.
  bool online = it != message.end() && it->is_boolean() && it->get<bool>();
  return PeerPresence{text_or_empty(message, "id"), online};
}

ServerMessage read_signal(const json& message) {
  std::string payload = text_or_empty(message, "payload");
  // The limit counts bytes, and a payload of exactly `kMaxSignalPayload` still passes. A longer
  // one is dropped as `Ignored`, not reported as an error.
  if (payload.size() > kMaxSignalPayload) return Ignored{"signal"};
  return RelayedSignal{std::move(payload)};
}

// One overload per client message. The keys are written by hand in alphabetical order, nested
// objects included.
struct Writer {
  JsonWriter& w;

  void operator()(const Hello& m) {
    w.begin_object();
    w.key("deviceId").string(m.device_id);
    w.key("info").begin_object();
    w.key("name").string(m.name);
    w.key("os").string(m.os);
    w.key("type").string(m.type);
    w.end_object();
    w.key("publicKey").string(m.public_key);
    w.key("sig").string(m.sig);
    w.key("t").string("hello");
    w.key("v").uint(1);
    w.end_object();
  }
  void operator()(const Presence& m) {
    w.begin_object();
    w.key("ids").begin_array();
    for (const std::string& id : m.ids) w.string(id);
    w.end_array();
    w.key("t").string("presence");
    w.end_object();
  }
  void operator()(const SignalOut& m) {
    w.begin_object();
    w.key("payload").string(m.payload);
    w.key("t").string("signal");
    w.key("to").string(m.to);
    w.end_object();
  }
  void operator()(const Ping&) { w.begin_object().key("t").string("ping").end_object(); }
  void operator()(const PairingOut& m) { protocol::write_generic(w, m.message); }
};

}  // namespace

std::string ServerError::refusal_reason() const { return "refused: " + protocol::write_generic(code); }

// The type check must come first: `get_ref` throws on a code that is not a string.
bool ServerError::replaced() const { return code.is_string() && code.get_ref<const std::string&>() == "replaced"; }

protocol::JsonResult<ServerMessage> decode_server_message(std::string_view text) {
  auto parsed = protocol::parse_generic(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  json& message = *parsed;
  if (!message.is_object()) return ServerMessage{Ignored{}};
  // A copy, not a view, because the "error" and "pair-" branches move `message` away. Without a
  // usable "t" it is empty and falls through to `Ignored`.
  const std::string t = text_or_empty(message, "t");
  if (t == "challenge") return ServerMessage{Challenge{text_or_empty(message, "nonce")}};
  if (t == "welcome") return ServerMessage{read_welcome(message)};
  if (t == "error") return ServerMessage{read_error(std::move(message))};
  if (t == "peer") return ServerMessage{read_peer(message)};
  if (t == "signal") return read_signal(message);
  if (t == "pong") return ServerMessage{Pong{}};
  // The whole object is kept, so pairing members need no knowledge here. The dash counts: a bare
  // "pair" ends as `Ignored`.
  if (t.starts_with("pair-")) return ServerMessage{PairingTraffic{std::move(message)}};
  return ServerMessage{Ignored{t}};
}

std::string_view type_name(const ServerMessage& message) {
  // There is no catch-all overload, so a new message type does not compile until it is named here.
  // The views point at literals and outlive `message`.
  struct Name {
    std::string_view operator()(const Challenge&) const { return "challenge"; }
    std::string_view operator()(const Welcome&) const { return "welcome"; }
    std::string_view operator()(const ServerError&) const { return "error"; }
    std::string_view operator()(const PeerPresence&) const { return "peer"; }
    std::string_view operator()(const RelayedSignal&) const { return "signal"; }
    std::string_view operator()(const Pong&) const { return "pong"; }
    std::string_view operator()(const PairingTraffic&) const { return "pair"; }
    std::string_view operator()(const Ignored&) const { return "ignored"; }
  };
  return std::visit(Name{}, message);
}

std::string write_client_message(const ClientMessage& message) {
  std::string out;
  JsonWriter w(out);
  std::visit(Writer{w}, message);
  return out;
}

Hello answer_challenge(const identity::DeviceIdentity& identity, const protocol::PeerInfo& self,
                       std::string_view nonce) {
  const std::string text = identity::auth_challenge_text(nonce, identity.id);
  // Filled by position: `type` comes before `os`, the reverse of the order `Writer` sends them in.
  // The signature covers a text made from both the nonce and this device's id.
  return Hello{identity.id, identity.public_key, identity::sign_with_identity(identity, text),
               self.name,   self.type,          self.os};
}

}  // namespace kovalin::signaling
