#pragma once
// The system CSPRNG (OpenSSL's RAND_bytes, seeded from getrandom).
#include <cstdint>
#include <span>
#include <string>

namespace kovalin {

// Fills `out` with random bytes; aborts if the generator fails, since no
// key, nonce or token may ever be made from weak randomness.
void random_bytes(std::span<std::uint8_t> out);
// `bytes` random bytes as lowercase hex (default 16 bytes = 32 digits).
std::string random_hex_id(std::size_t bytes = 16);
// Uniform in [0, bound).
std::uint32_t random_below(std::uint32_t bound);

}  // namespace kovalin
