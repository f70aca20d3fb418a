/*
 * Hides each byte of a block in a noisy integer, merges these into one number through the CRT
 * basis, and recovers each byte from the residue modulo its prime. encrypt_block draws and hides,
 * then crt_final sums and centres; decrypt_block repeats reveal_byte for each prime. The small
 * steps work in place on the caller's integers. Remainders are truncated, so they take the
 * dividend's sign, and the sign corrections depend on that.
 */
#include "cipher/block_reference.hpp"

#include <algorithm>
#include <string>

#include "base/fatal.hpp"
#include "cipher/block.hpp"
#include "cipher/crt_basis.hpp"

namespace vandrel {

// `high` is built first because low = 1 - high is computed from it.
void set_noise_bounds(BigInt& low, BigInt& high) {
  mpz_set_ui(high.get(), 0);
  mpz_setbit(high.get(), NOISE_BITS);
  mpz_set_ui(low.get(), 1);
  mpz_sub(low.get(), low.get(), high.get());
}

// Noise -1 with byte 5 gives -256 + 5 = -251.
void hide_byte(mpz_ptr value, std::uint8_t byte) {
  mpz_mul_2exp(value, value, BYTE_BITS);
  mpz_add_ui(value, value, byte);  // floor(v / 256) is the noise, v mod 256 the byte
}

void add_crt_term(mpz_ptr sum, mpz_srcptr value, mpz_srcptr element, mpz_srcptr modulus,
                  mpz_ptr scratch) {
  // Reducing each term, not just the sum, affects the result: with modulus 15, products -20 and 10
  // give -5 + 10 = 5, but reducing only their sum would give -10.
  mpz_mul(scratch, value, element);
  expect_nonzero_divisor(modulus);
  mpz_tdiv_r(scratch, scratch, modulus);  // keeps the sign of v_i * e_i
  mpz_add(sum, sum, scratch);
}

// With modulus 15 and half 7, a remainder of 8 becomes -7, while 7 and -8 stay.
void reduce_and_centre(mpz_ptr sum, mpz_srcptr modulus, mpz_srcptr half_modulus) {
  expect_nonzero_divisor(modulus);
  mpz_tdiv_r(sum, sum, modulus);
  // Only a remainder above half moves down; a negative one stays, even below -half.
  if (mpz_cmp(sum, half_modulus) > 0) mpz_sub(sum, sum, modulus);
}

std::uint8_t reveal_byte(mpz_srcptr ciphertext, mpz_srcptr prime, mpz_srcptr half_prime,
                         mpz_ptr scratch) {
  expect_nonzero_divisor(prime);
  mpz_tdiv_r(scratch, ciphertext, prime);
  return reveal_byte_of_remainder(scratch, prime, half_prime);
}

// With prime 1031 and half 515, a remainder of -251 becomes 780, then -251 again as 780 is above
// 515, and finally byte 5.
std::uint8_t reveal_byte_of_remainder(mpz_ptr remainder, mpz_srcptr prime, mpz_srcptr half_prime) {
  if (mpz_sgn(remainder) < 0) mpz_add(remainder, remainder, prime);
  // 0 <= r < p
  if (mpz_cmp(remainder, half_prime) > 0) mpz_sub(remainder, remainder, prime);
  // r is now the centred residue, b + 256 * noise; its remainder by 256 is the byte
  mpz_tdiv_r_ui(remainder, remainder, 256);
  // Needed because mpz_get_ui ignores the sign: -251 would otherwise be read as 251.
  if (mpz_sgn(remainder) < 0) mpz_add_ui(remainder, remainder, 256);
  return static_cast<std::uint8_t>(mpz_get_ui(remainder));
}

BigInt encrypt_block(RandomState& random, std::span<const std::uint8_t> block, mpz_srcptr modulus,
                     std::span<const BigInt> basis) {
  if (block.size() != BLOCK_SIZE) {
    fatal("block length must equal 8, found " + std::to_string(block.size()));
  }
  BigInt low;
  BigInt high;
  set_noise_bounds(low, high);
  std::vector<BigInt> values;
  values.reserve(BLOCK_SIZE);
  for (const std::uint8_t byte : block) {
    BigInt value = gen_random_integer(random, low.get(), high.get());
    hide_byte(value.get(), byte);
    values.push_back(std::move(value));
  }
  return crt_final(values, basis, modulus);
}

BigInt crt_final(std::span<const BigInt> values, std::span<const BigInt> basis,
                 mpz_srcptr modulus) {
  // Surplus entries of the longer span are ignored.
  const std::size_t pairs = std::min(values.size(), basis.size());
  BigInt sum;
  BigInt product;
  for (std::size_t i = 0; i < pairs; ++i) {
    add_crt_term(sum.get(), values[i].get(), basis[i].get(), modulus, product.get());
  }
  BigInt half;
  mpz_fdiv_q_2exp(half.get(), modulus, 1);
  reduce_and_centre(sum.get(), modulus, half.get());
  return sum;
}

// The result's length follows the number of primes, not BLOCK_SIZE.
std::vector<std::uint8_t> decrypt_block(mpz_srcptr ciphertext, std::span<const BigInt> primes) {
  std::vector<std::uint8_t> block;
  block.reserve(primes.size());
  BigInt half;
  BigInt residue;
  for (const BigInt& prime : primes) {
    mpz_fdiv_q_2exp(half.get(), prime.get(), 1);
    block.push_back(reveal_byte(ciphertext, prime.get(), half.get(), residue.get()));
  }
  return block;
}

}  // namespace vandrel
