// The block cipher written out step by step with one GMP call per step, as the ciphertext format
// defines it. It allocates freely and is kept as the reference that the fast kernels of
// block_codec are compared with; the commands use the kernels.
//
// Encryption: byte b_i becomes v_i = noise_i * 256 + b_i with noise_i uniform in
// [1 - 2^72, 2^72), one draw per byte in byte order; the ciphertext is
//   c = centre(tdiv_r(sum of tdiv_r(v_i * e_i, M), M))
// where centre(r) = r - M if r > floor(M/2) and r otherwise (a negative r is kept as it is).
// Decryption: byte i is the remainder by 256 (made non-negative) of the centred residue of c
// modulo prime i, which is v_i exactly because |v_i| < 2^80 is far below p_i / 2.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "key/random_source.hpp"

namespace vandrel {

inline constexpr unsigned NOISE_BITS = 72;

// The noise range: low = 1 - 2^72 (included), high = 2^72 (excluded).
void set_noise_bounds(BigInt& low, BigInt& high);

// Eight draws from `random`, then crt_final. A block that is not 8 bytes takes the fatal path.
BigInt encrypt_block(RandomState& random, std::span<const std::uint8_t> block, mpz_srcptr modulus,
                     std::span<const BigInt> basis);

BigInt crt_final(std::span<const BigInt> values, std::span<const BigInt> basis, mpz_srcptr modulus);

// One byte per prime. A zero prime takes the fatal path.
std::vector<std::uint8_t> decrypt_block(mpz_srcptr ciphertext, std::span<const BigInt> primes);

}  // namespace vandrel
