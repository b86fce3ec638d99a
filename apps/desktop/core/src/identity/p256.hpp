#pragma once
// P-256 ECDSA over SHA-256: the device's signing key and the check of a
// peer's signature.
//
// Contract:
// - `SigningKey` owns one private scalar (non-zero, below the group order)
//   and its public point. It is move-only, has no printing or formatting,
//   and overwrites its scalar when destroyed or moved from. The scalar
//   leaves it only through `secret_bytes()`, for the credential store.
// - Signing is deterministic (RFC 6979, HMAC-SHA256 DRBG) and cannot fail
//   for a valid key; the scalar and the nonce are handled with OpenSSL's
//   constant-time flags and every intermediate buffer is cleansed.
// - `verify_p256_signature` never fails otherwise than by returning false.
// All functions are pure and safe to call from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/bytes.hpp"

namespace kovalin::identity {

inline constexpr std::size_t kScalarSize = 32;
inline constexpr std::size_t kPublicPointSize = 65;  // 0x04 || X || Y
inline constexpr std::size_t kSignatureSize = 64;    // r || s

using PublicPoint = std::array<std::uint8_t, kPublicPointSize>;
using RawSignature = std::array<std::uint8_t, kSignatureSize>;

class SigningKey {
 public:
  // Accepts a big-endian scalar of 24 to 32 bytes (shorter forms read with
  // zero bytes in front) that is non-zero and below the group order.
  static std::optional<SigningKey> from_bytes(std::span<const std::uint8_t> bytes);
  // A fresh scalar from the system CSPRNG.
  static SigningKey generate();

  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&& other) noexcept;
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  ~SigningKey();

  // The uncompressed SEC1 encoding of the public point.
  const PublicPoint& public_point() const { return public_point_; }
  // The 32-byte big-endian scalar, for storing the key. Never log it.
  std::span<const std::uint8_t, kScalarSize> secret_bytes() const { return scalar_; }

  // ECDSA over SHA-256(message) with the RFC 6979 nonce; r then s.
  RawSignature sign(std::span<const std::uint8_t> message) const;

 private:
  SigningKey() = default;
  void wipe();

  std::array<std::uint8_t, kScalarSize> scalar_{};
  PublicPoint public_point_{};
};

// Reads a SEC1 public key (65 bytes 0x04.., 33 bytes 0x02/0x03.., or 33
// bytes 0x05.. carrying only X, whose Y is the smaller of the two roots)
// and returns its uncompressed form; nothing when it is not a point of
// P-256 other than infinity.
std::optional<PublicPoint> parse_public_point(std::span<const std::uint8_t> sec1);

// True only when `signature` (Base64url of r || s, each non-zero and below
// the order) is a valid signature of SHA-256(message) by `public_key`
// (Base64url of a SEC1 encoding).
bool verify_p256_signature(std::string_view public_key, std::span<const std::uint8_t> message,
                           std::string_view signature);
inline bool verify_p256_signature(std::string_view public_key, std::string_view message, std::string_view signature) {
  return verify_p256_signature(public_key, bytes_of(message), signature);
}

}  // namespace kovalin::identity
