// Key: the in-memory key, and the constants of key generation.
#pragma once

#include <cstdint>
#include <vector>

#include "base/big_int.hpp"

namespace vandrel {

inline constexpr std::size_t PRIME_COUNT = 8;
inline constexpr std::uint32_t PRIME_BITS = 211;
// The width of the value hidden in each prime's residue: 72 bits of noise and 8 bits of data.
inline constexpr std::uint32_t SLOT_BITS = 80;
inline constexpr int PRIME_TEST_REPS = 50;

struct Key {
  // In file order; exactly PRIME_COUNT of them in every key that read_key_file returns. They are
  // not checked for primality, size, sign or distinctness.
  std::vector<BigInt> primes;
  // The product of the primes; never stored, always computed.
  BigInt modulus;
  // Stored in the key file, used by no command.
  std::uint32_t prime_bits = 0;
  std::uint32_t slot_bits = 0;
};

// 1 times every prime, in order.
BigInt product_of(const std::vector<BigInt>& primes);

}  // namespace vandrel
