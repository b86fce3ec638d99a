#pragma once
// SHA-256 and HMAC-SHA256 through OpenSSL's libcrypto.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/bytes.hpp"

struct evp_md_ctx_st;

namespace kovalin {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> data);
inline Sha256Digest sha256(std::string_view data) {
  return sha256(bytes_of(data));
}
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Incremental SHA-256 for data that arrives in pieces (chunks, file roots).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data) {
    update(bytes_of(data));
  }
  Sha256Digest finish();

 private:
  ::evp_md_ctx_st* ctx_;
};

// Constant-time comparison for secrets and MACs.
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace kovalin
