#include "cipher/block_reference.hpp"

#include <algorithm>
#include <string>

#include "base/fatal.hpp"
#include "cipher/block.hpp"
#include "cipher/crt_basis.hpp"

namespace vandrel {

void set_noise_bounds(BigInt& low, BigInt& high) {
  mpz_set_ui(high.get(), 0);
  mpz_setbit(high.get(), NOISE_BITS);
  mpz_set_ui(low.get(), 1);
  mpz_sub(low.get(), low.get(), high.get());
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
    mpz_mul_2exp(value.get(), value.get(), 8);
    mpz_add_ui(value.get(), value.get(), byte);  // floor(v / 256) is the noise, v mod 256 the byte
    values.push_back(std::move(value));
  }
  return crt_final(values, basis, modulus);
}

BigInt crt_final(std::span<const BigInt> values, std::span<const BigInt> basis,
                 mpz_srcptr modulus) {
  const std::size_t pairs = std::min(values.size(), basis.size());
  std::vector<BigInt> products;
  products.reserve(pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    BigInt product;
    mpz_mul(product.get(), values[i].get(), basis[i].get());
    expect_nonzero_divisor(modulus);
    mpz_tdiv_r(product.get(), product.get(), modulus);  // keeps the sign of v_i * e_i
    products.push_back(std::move(product));
  }
  BigInt sum;
  for (const BigInt& product : products) mpz_add(sum.get(), sum.get(), product.get());
  expect_nonzero_divisor(modulus);
  mpz_tdiv_r(sum.get(), sum.get(), modulus);
  BigInt half;
  mpz_fdiv_q_2exp(half.get(), modulus, 1);
  // Only a remainder above half moves down; a negative one stays, even below -half.
  if (mpz_cmp(sum.get(), half.get()) > 0) mpz_sub(sum.get(), sum.get(), modulus);
  return sum;
}

std::vector<std::uint8_t> decrypt_block(mpz_srcptr ciphertext, std::span<const BigInt> primes) {
  std::vector<std::uint8_t> block;
  block.reserve(primes.size());
  for (const BigInt& prime : primes) {
    expect_nonzero_divisor(prime.get());
    BigInt residue;
    mpz_tdiv_r(residue.get(), ciphertext, prime.get());
    if (mpz_sgn(residue.get()) < 0) mpz_add(residue.get(), residue.get(), prime.get());
    // 0 <= r < p
    BigInt half;
    mpz_fdiv_q_2exp(half.get(), prime.get(), 1);
    if (mpz_cmp(residue.get(), half.get()) > 0) mpz_sub(residue.get(), residue.get(), prime.get());
    // r is now the centred residue, b + 256 * noise; its remainder by 256 is the byte
    mpz_tdiv_r_ui(residue.get(), residue.get(), 256);
    if (mpz_sgn(residue.get()) < 0) mpz_add_ui(residue.get(), residue.get(), 256);
    block.push_back(static_cast<std::uint8_t>(mpz_get_ui(residue.get())));
  }
  return block;
}

}  // namespace vandrel
