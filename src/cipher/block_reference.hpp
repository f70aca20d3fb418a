// The block cipher written out with one GMP call per operation, as the ciphertext format defines
// it. It is the reference that the fast kernels (crt_kernel, residue_kernel) are compared with.
// Its operations are also the general path of block_codec, for keys the kernels do not take:
// there they run on temporaries that the codec owns, so that nothing is allocated per block.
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
#include "random/random_state.hpp"

namespace vandrel {

// The operations. Arguments named `scratch` are temporaries of the caller, with no value on entry.

// The noise range: low = 1 - 2^NOISE_BITS (included), high = 2^NOISE_BITS (excluded).
void set_noise_bounds(BigInt& low, BigInt& high);

// v = noise * 256 + byte: `value` holds the noise on entry and v on return.
void hide_byte(mpz_ptr value, std::uint8_t byte);

// sum += tdiv_r(value * element, modulus). A zero modulus takes the fatal path.
void add_crt_term(mpz_ptr sum, mpz_srcptr value, mpz_srcptr element, mpz_srcptr modulus,
                  mpz_ptr scratch);

// sum = centre(tdiv_r(sum, modulus)), `half_modulus` being floor(modulus / 2). A zero modulus
// takes the fatal path.
void reduce_and_centre(mpz_ptr sum, mpz_srcptr modulus, mpz_srcptr half_modulus);

// The byte hidden modulo `prime` in `ciphertext`, `half_prime` being floor(prime / 2). A zero
// prime takes the fatal path.
std::uint8_t reveal_byte(mpz_srcptr ciphertext, mpz_srcptr prime, mpz_srcptr half_prime,
                         mpz_ptr scratch);

// The second half of reveal_byte, from `remainder` = tdiv_r(ciphertext, prime) on; `remainder`
// is used as scratch.
std::uint8_t reveal_byte_of_remainder(mpz_ptr remainder, mpz_srcptr prime, mpz_srcptr half_prime);

// The whole block operations, allocating freely.

// Eight draws from `random`, then crt_final. A block that is not 8 bytes takes the fatal path.
BigInt encrypt_block(RandomState& random, std::span<const std::uint8_t> block, mpz_srcptr modulus,
                     std::span<const BigInt> basis);

BigInt crt_final(std::span<const BigInt> values, std::span<const BigInt> basis, mpz_srcptr modulus);

// One byte per prime. A zero prime takes the fatal path.
std::vector<std::uint8_t> decrypt_block(mpz_srcptr ciphertext, std::span<const BigInt> primes);

}  // namespace vandrel
