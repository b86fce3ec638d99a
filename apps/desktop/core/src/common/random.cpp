/*
 * Turns OpenSSL's random bytes into hex ids and bounded integers; both go through random_bytes and
 * so share its abort on failure.
 */
#include "common/random.hpp"

#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "common/encoding.hpp"

namespace kovalin {

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::string random_hex_id(std::size_t bytes) {
  std::vector<std::uint8_t> buf(bytes);
  random_bytes(buf);
  return hex_lower(buf);
}

std::uint32_t random_below(std::uint32_t bound) {
  if (bound <= 1) return 0;
  // Rejection sampling keeps the result unbiased.
  const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  // For bound 10 the limit is 4294967290, so a draw among the top six values is thrown away and
  // repeated.
  for (;;) {
    std::uint32_t v = 0;
    random_bytes(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v));
    if (v < limit) return v % bound;
  }
}

}  // namespace kovalin
