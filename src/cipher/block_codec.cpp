#include "cipher/block_codec.hpp"

#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"

namespace vandrel {

BlockEncryptor::BlockEncryptor(const Key& key) : basis_(crt_init(key.primes)) {
  mpz_set(modulus_.get(), key.modulus.get());
  expect_nonzero_divisor(modulus_.get());
  mpz_fdiv_q_2exp(half_modulus_.get(), modulus_.get(), 1);
  BigInt high;
  set_noise_bounds(noise_low_, high);
  mpz_sub(noise_width_.get(), high.get(), noise_low_.get());
}

void BlockEncryptor::encrypt(RandomState& random, const Block& block, BigInt& ciphertext) {
  mpz_set_ui(ciphertext.get(), 0);
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    random.draw_below(value_.get(), noise_width_.get());
    mpz_add(value_.get(), value_.get(), noise_low_.get());
    mpz_mul_2exp(value_.get(), value_.get(), 8);
    mpz_add_ui(value_.get(), value_.get(), block[i]);
    mpz_mul(product_.get(), value_.get(), basis_[i].get());
    mpz_tdiv_r(product_.get(), product_.get(), modulus_.get());
    mpz_add(ciphertext.get(), ciphertext.get(), product_.get());
  }
  mpz_tdiv_r(ciphertext.get(), ciphertext.get(), modulus_.get());
  if (mpz_cmp(ciphertext.get(), half_modulus_.get()) > 0) {
    mpz_sub(ciphertext.get(), ciphertext.get(), modulus_.get());
  }
}

BlockDecryptor::BlockDecryptor(std::span<const BigInt> primes) {
  for (const BigInt& prime : primes) {
    BigInt copy;
    mpz_set(copy.get(), prime.get());
    BigInt half;
    mpz_fdiv_q_2exp(half.get(), prime.get(), 1);
    primes_.push_back(std::move(copy));
    half_primes_.push_back(std::move(half));
  }
}

Block BlockDecryptor::decrypt(mpz_srcptr ciphertext) {
  Block block{};
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    mpz_srcptr prime = primes_[i].get();
    expect_nonzero_divisor(prime);
    mpz_tdiv_r(residue_.get(), ciphertext, prime);
    if (mpz_sgn(residue_.get()) < 0) mpz_add(residue_.get(), residue_.get(), prime);
    if (mpz_cmp(residue_.get(), half_primes_[i].get()) > 0) {
      mpz_sub(residue_.get(), residue_.get(), prime);
    }
    mpz_tdiv_r_ui(residue_.get(), residue_.get(), 256);
    if (mpz_sgn(residue_.get()) < 0) mpz_add_ui(residue_.get(), residue_.get(), 256);
    block[i] = static_cast<std::uint8_t>(mpz_get_ui(residue_.get()));
  }
  return block;
}

}  // namespace vandrel
