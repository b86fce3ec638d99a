#pragma once
// Labelled texts: the short texts that devices hash, MAC or sign to bind
// values to one purpose. A labelled text is the label, then for each value
// a line feed and the value, with no line feed after the last one. Values
// are not escaped, so a value holding a line feed could shift the boundary
// between two values; texts built from values a peer chooses freely (an
// envelope's `sid` and `kind`) therefore go through the fallible builder,
// which refuses such values. The other values are ids, keys and nonces whose
// encodings cannot hold a line feed.
//
// All functions are pure and thread-safe.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/digest.hpp"
#include "common/encoding.hpp"
#include "common/error.hpp"

namespace kovalin::identity {

inline constexpr std::string_view kCommitLabel = "kovalin-commit-v1";
inline constexpr std::string_view kAuthLabel = "kovalin-auth-v1";
inline constexpr std::string_view kSignalLabel = "kovalin-signal-v1";
inline constexpr std::string_view kSasLabel = "kovalin-sas-v1";
inline constexpr std::string_view kPairLabel = "kovalin-pair-v1";
inline constexpr std::string_view kQrLabel = "kovalin-qr-v1";

std::string labelled_text(std::string_view label, std::initializer_list<std::string_view> values);
// Refuses (with a message naming the label) any value that holds a line feed.
Result<std::string> labelled_text_checked(std::string_view label, std::initializer_list<std::string_view> values);

// Base64url of SHA-256 over the commit text (43 characters).
std::string pairing_commitment(std::string_view nonce, std::string_view public_key);
// The text this device signs to answer the signaling server's challenge.
std::string auth_challenge_text(std::string_view challenge_nonce, std::string_view device_id);
// The text an envelope's signature covers; its fifth value is Base64url of
// SHA-256 over the body text. Fails when any value holds a line feed.
Result<std::string> envelope_signing_text(std::string_view from, std::string_view to, std::string_view sid,
                                          std::string_view kind, std::string_view body);
// Six decimal digits from the SAS text's digest.
std::string pairing_sas(std::string_view creator_public_key, std::string_view joiner_public_key,
                        std::string_view creator_nonce, std::string_view joiner_nonce);
// The first four digest bytes, big-endian, modulo 10^6, as six digits.
std::string short_auth_string(const Sha256Digest& digest);
// Signer's id first: the checker passes the peer's id first and its own second.
std::string pairing_auth_text(std::string_view signer_id, std::string_view other_id, std::string_view sas);
// HMAC-SHA256 of the QR text keyed with the bytes of the QR secret text.
Sha256Digest pairing_qr_mac(std::string_view qr_secret, std::string_view creator_public_key,
                            std::string_view joiner_public_key, std::string_view joiner_nonce);
std::string pairing_qr_tag(std::string_view qr_secret, std::string_view creator_public_key,
                           std::string_view joiner_public_key, std::string_view joiner_nonce);
// True only when `tag` decodes to exactly the 32 bytes of the computed MAC
// (compared in constant time).
bool verify_pairing_qr_tag(std::string_view qr_secret, std::string_view creator_public_key,
                           std::string_view joiner_public_key, std::string_view joiner_nonce, std::string_view tag);

// Manifest fingerprint: SHA-256 over "p\ns\nm\nd\n" per item, in manifest
// order, as 64 hex digits. `t` takes no part; an item without `d` counts 0.
void add_fingerprint_item(Sha256& hash, std::string_view path, std::uint64_t size, std::int64_t mtime,
                          unsigned folder);
// Works on any item type with members p, s, m and an optional-like d.
template <class Items>
std::string transfer_fingerprint(const Items& items) {
  Sha256 hash;
  for (const auto& item : items)
    add_fingerprint_item(hash, item.p, item.s, item.m, item.d ? static_cast<unsigned>(*item.d) : 0u);
  return hex_lower(hash.finish());
}

}  // namespace kovalin::identity
