#pragma once
// Pairing messages: the step messages two devices exchange once each knows
// the other ({"k": ...}), the LAN link messages ("pair-knock",
// "pair-found", "pair-msg") and the signaling server's pairing messages
// ("pair-code", "pair-request", "pair-found", "pair-msg", "pair-expired",
// "error"). They are plain JSON, not signed envelopes.
//
// Contract
//   - Readers never fail loudly: a message that cannot be used gives
//     nothing, and the caller ignores it. Kinds ("k") and types ("t") are
//     matched exactly against the fixed names, so no other text (one with a
//     line feed included) is ever taken for a known one.
//   - A step's "nonce", "mac" and "sig" are kept only when they are JSON
//     strings; whether their content is acceptable is decided where they are
//     used (exchange.hpp, the signature check).
//   - "peer" must read as a `PeerInfo` wherever a message carries one
//     ("pair-knock", "pair-found", "pair-request"); otherwise the whole
//     message is malformed. Its texts are not cleaned here.
//   - Builders write objects whose keys `write_generic` puts in byte order
//     ("data" before "t"; "code" before "peer" before "t").
//   Pure functions; no locks; nothing throws but std::bad_alloc.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/peer.hpp"

namespace kovalin::pairing {

enum class StepKind { nonce, reveal, accept, reject, miss };

struct StepMessage {
  StepKind kind{};
  std::optional<std::string> nonce;  // "nonce", "reveal"
  std::optional<std::string> mac;    // "nonce", after a QR scan
  std::optional<std::string> sig;    // "accept"

  bool operator==(const StepMessage&) const = default;
};

// Nothing for a value that is not an object, a missing or non-text "k", or
// a "k" that names no step.
std::optional<StepMessage> read_step(const nlohmann::json& data);
nlohmann::json write_step(const StepMessage& step);

nlohmann::json nonce_step(std::string_view nonce, const std::optional<std::string>& mac);
nlohmann::json reveal_step(std::string_view nonce);
nlohmann::json accept_step(std::string_view sig);
nlohmann::json reject_step();
nlohmann::json miss_step();

enum class PairingMessageType {
  knock,    // LAN: "pair-knock"
  found,    // LAN or server: "pair-found"
  msg,      // LAN or server: "pair-msg"
  code,     // server: "pair-code"
  request,  // server: "pair-request"
  expired,  // server: "pair-expired"
  error,    // server: "error"
};

struct PairingMessage {
  PairingMessageType type{};
  std::optional<protocol::PeerInfo> peer;  // knock, found, request
  // knock: the code of a code search (absent for a nearby knock);
  // code: the assigned code ("" when not a text); error: the server's code.
  std::optional<std::string> code;
  std::string commit;                // found: "" when missing or not a text
  std::optional<std::string> from;   // msg from the server
  nlohmann::json data;               // msg: the step message as sent

  bool operator==(const PairingMessage&) const = default;
};

std::optional<PairingMessage> read_pairing_message(const nlohmann::json& message);
// A LAN link's text message; strict JSON (duplicate keys refused).
std::optional<PairingMessage> parse_pairing_message(std::string_view text);

// Wrappers around a step message.
nlohmann::json lan_step_message(const nlohmann::json& step);                       // {"data", "t"}
nlohmann::json server_step_message(std::string_view to, const nlohmann::json& step);  // {"data", "t", "to"}
nlohmann::json knock_message(const protocol::PeerInfo& self, const std::optional<std::string>& code);
nlohmann::json found_message(const protocol::PeerInfo& self, std::string_view commit);

}  // namespace kovalin::pairing
