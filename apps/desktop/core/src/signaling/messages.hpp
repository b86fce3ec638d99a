#pragma once
// The signaling protocol's records: what this device sends to the signaling
// server and what the server sends back, one JSON object per WebSocket text
// message, told apart by the text key "t".
//
// Contract
//   Reading (`decode_server_message`)
//     - The text goes through the house reader (`parse_generic`): a text that
//       is not JSON, has duplicate keys, is nested too deep or is not UTF-8
//       is an error, and the caller ends the connection with it.
//     - Anything that parses is a `ServerMessage`; fields are read by key,
//       in any order, unknown keys skipped. A field of the wrong type counts
//       as its empty value: a non-text "nonce", "id" or "payload" as "",
//       "online" as false unless it is the boolean true, a missing "code" as
//       null. A non-object, or a missing or non-text "t", is `Ignored`.
//     - "welcome" keeps only the ICE servers `build_ice_server` accepts; a
//       missing or non-array "iceServers" gives none.
//     - A "signal" whose payload is longer than `kMaxSignalPayload` bytes is
//       `Ignored` before anything looks inside it.
//     - "error" is one record whatever the connection's stage: before
//       "welcome" it is a refusal (`refusal_reason`), after it either
//       `replaced()` or pairing traffic (`message` holds it whole).
//     - Every "t" beginning with "pair-" is `PairingTraffic`, the message
//       whole: the pairing service reads it.
//   Writing (`write_client_message`)
//     - Compact JSON, keys in ascending byte order, texts made valid UTF-8.
//       Ping is exactly {"t":"ping"}. Pairing messages are written as the
//       pairing service built them (keys sorted).
//   Logging: nothing here logs; whoever does may log `type_name` of a
//   message, never its content (nonces, TURN credentials, envelopes).
//   Pure functions, no locks, nothing throws (but std::bad_alloc).
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "identity/identity.hpp"
#include "protocol/ice_server.hpp"
#include "protocol/peer.hpp"
#include "protocol/strict_json.hpp"

namespace kovalin::signaling {

// A relayed signal's envelope text longer than this is not even parsed.
inline constexpr std::size_t kMaxSignalPayload = 65536;

// ------------------------------------------------------------------ server to client

struct Challenge {
  std::string nonce;  // as received; "" when missing or not a text
  bool operator==(const Challenge&) const = default;
};

struct Welcome {
  std::vector<protocol::IceServer> ice_servers;
  bool operator==(const Welcome&) const = default;
};

struct ServerError {
  nlohmann::json code;     // any JSON value; null when missing
  nlohmann::json message;  // the whole message, for the pairing service

  // "refused: " and the code's JSON text: a text code between double quotes.
  std::string refusal_reason() const;
  // The code is the text "replaced": this device connected again elsewhere.
  bool replaced() const;
  bool operator==(const ServerError&) const = default;
};

struct PeerPresence {
  std::string id;       // "" when not a text
  bool online = false;  // only the boolean true is online
  bool operator==(const PeerPresence&) const = default;
};

struct RelayedSignal {
  std::string payload;  // an Envelope's JSON text, at most kMaxSignalPayload bytes
  bool operator==(const RelayedSignal&) const = default;
};

struct Pong {
  bool operator==(const Pong&) const = default;
};

struct PairingTraffic {
  nlohmann::json message;  // whole, "t" beginning with "pair-"
  bool operator==(const PairingTraffic&) const = default;
};

// A message the client does nothing with (still a sign of life).
struct Ignored {
  std::string t;  // "" when missing or not a text
  bool operator==(const Ignored&) const = default;
};

using ServerMessage =
    std::variant<Challenge, Welcome, ServerError, PeerPresence, RelayedSignal, Pong, PairingTraffic, Ignored>;

protocol::JsonResult<ServerMessage> decode_server_message(std::string_view text);

// "challenge", "welcome", … or "ignored": safe to log.
std::string_view type_name(const ServerMessage& message);

// ------------------------------------------------------------------ client to server

struct Hello {
  std::string device_id;
  std::string public_key;
  std::string sig;
  std::string name;
  std::string type;
  std::string os;
  bool operator==(const Hello&) const = default;
};

struct Presence {
  std::vector<std::string> ids;  // watched devices, in the caller's order
  bool operator==(const Presence&) const = default;
};

struct SignalOut {
  std::string to;
  std::string payload;  // the signed Envelope's JSON text, carried as a string
  bool operator==(const SignalOut&) const = default;
};

struct Ping {
  bool operator==(const Ping&) const = default;
};

struct PairingOut {
  nlohmann::json message;  // as the pairing service built it
  bool operator==(const PairingOut&) const = default;
};

using ClientMessage = std::variant<Hello, Presence, SignalOut, Ping, PairingOut>;

std::string write_client_message(const ClientMessage& message);

// The answer to a challenge: the auth text over `nonce` and this device's id,
// signed with its key; `self` gives name, type and os.
Hello answer_challenge(const identity::DeviceIdentity& identity, const protocol::PeerInfo& self,
                       std::string_view nonce);

}  // namespace kovalin::signaling
