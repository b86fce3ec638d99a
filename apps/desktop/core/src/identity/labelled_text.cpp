/*
 * Builds the exact texts that devices hash, MAC or sign, and turns the results into Base64url,
 * digits or a yes or no. Nearly all of them go through `labelled_text`, so both sides get equal
 * bytes only if they pass the same values in the same order. The fingerprint helper instead feeds
 * its lines straight into a running hash.
 */
#include "identity/labelled_text.hpp"

#include <fmt/format.h>

namespace kovalin::identity {
// Computes the length first so the text is built in one allocation: a 15-character label with the
// values "ab" and "c" needs 15 + 3 + 2 = 20 bytes.
std::string labelled_text(std::string_view label, std::initializer_list<std::string_view> values) {
  std::size_t length = label.size();
  for (auto v : values) length += 1 + v.size();
  std::string out;
  out.reserve(length);
  out += label;
  for (auto v : values) {
    out += '\n';
    out += v;
  }
  return out;
}

// Checks the values only; the label is expected to be one of the fixed constants.
Result<std::string> labelled_text_checked(std::string_view label, std::initializer_list<std::string_view> values) {
  for (auto v : values)
    if (v.find('\n') != std::string_view::npos)
      return fail(Error::message(label, "a value holds a line feed"));
  return labelled_text(label, values);
}

std::string pairing_commitment(std::string_view nonce, std::string_view public_key) {
  return base64url_encode(sha256(labelled_text(kCommitLabel, {nonce, public_key})));
}

std::string auth_challenge_text(std::string_view challenge_nonce, std::string_view device_id) {
  return labelled_text(kAuthLabel, {challenge_nonce, device_id});
}

Result<std::string> envelope_signing_text(std::string_view from, std::string_view to, std::string_view sid,
                                          std::string_view kind, std::string_view body) {
  // The body enters as a digest, so it may hold line feeds itself without being refused by the
  // checked builder.
  const std::string body_digest = base64url_encode(sha256(body));
  return labelled_text_checked(kSignalLabel, {from, to, sid, kind, body_digest});
}

std::string short_auth_string(const Sha256Digest& digest) {
  // Digest bytes 00 0f 42 41 give 1000001, and the remainder 1 is shown as "000001"; the zero
  // padding keeps the length at six.
  const std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                          (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return fmt::format("{:06}", n % 1'000'000u);
}

// Keys and nonces are ordered by role, not by "mine" and "theirs"; a side that swaps the roles
// hashes another text and would show different digits.
std::string pairing_sas(std::string_view creator_public_key, std::string_view joiner_public_key,
                        std::string_view creator_nonce, std::string_view joiner_nonce) {
  return short_auth_string(
      sha256(labelled_text(kSasLabel, {creator_public_key, joiner_public_key, creator_nonce, joiner_nonce})));
}

// The two ids are not interchangeable: swapping them changes the text, so one side's signature
// does not verify as the other's.
std::string pairing_auth_text(std::string_view signer_id, std::string_view other_id, std::string_view sas) {
  return labelled_text(kPairLabel, {signer_id, other_id, sas});
}

Sha256Digest pairing_qr_mac(std::string_view qr_secret, std::string_view creator_public_key,
                            std::string_view joiner_public_key, std::string_view joiner_nonce) {
  const std::string text = labelled_text(kQrLabel, {creator_public_key, joiner_public_key, joiner_nonce});
  return hmac_sha256(bytes_of(qr_secret), bytes_of(text));
}

std::string pairing_qr_tag(std::string_view qr_secret, std::string_view creator_public_key,
                           std::string_view joiner_public_key, std::string_view joiner_nonce) {
  return base64url_encode(pairing_qr_mac(qr_secret, creator_public_key, joiner_public_key, joiner_nonce));
}

bool verify_pairing_qr_tag(std::string_view qr_secret, std::string_view creator_public_key,
                           std::string_view joiner_public_key, std::string_view joiner_nonce, std::string_view tag) {
  const auto received = base64url_decode(tag);
  // The length is settled before the comparison, which then always sees two 32-byte values.
  if (!received || received->size() != 32) return false;
  const Sha256Digest expected = pairing_qr_mac(qr_secret, creator_public_key, joiner_public_key, joiner_nonce);
  return equal_constant_time(*received, expected);
}

// Each item ends with its own line feed, so calls can follow one another on one hash. Path
// "a.txt", size 5, time 100 and folder 0 add "a.txt\n5\n100\n0\n"; another item order gives
// another fingerprint.
void add_fingerprint_item(Sha256& hash, std::string_view path, std::uint64_t size, std::int64_t mtime,
                          unsigned folder) {
  hash.update(fmt::format("{}\n{}\n{}\n{}\n", path, size, mtime, folder));
}

}  // namespace kovalin::identity
