/*
 * Computes SHA-256 and HMAC-SHA256 over whole buffers, hashes data that comes in pieces, and
 * compares byte strings. A Sha256 object owns one OpenSSL context for its whole life.
 */
#include "common/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

namespace kovalin {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // Only allocation failure can make this fail; there is nothing sensible to return.
  if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::span<const std::uint8_t> data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_, out.data(), &len);
  // Starts a fresh hash so the object can be reused: update("a"), finish, update("b"), finish
  // yields the digest of "b" alone for the second call.
  EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
  return out;
}

bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so lengths must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kovalin
