#include "cipher/crt_basis.hpp"

#include <string>

#include "base/fatal.hpp"

namespace vandrel {

void expect_nonzero_divisor(mpz_srcptr divisor) {
  expect(mpz_sgn(divisor) != 0, "division by zero: the divisor must not be zero");
}

std::vector<BigInt> crt_init(std::span<const BigInt> primes, mpz_srcptr modulus) {
  // q_i = N / p_i, exact for a product of the primes.
  std::vector<BigInt> quotients;
  quotients.reserve(primes.size());
  for (const BigInt& prime : primes) {
    expect_nonzero_divisor(prime.get());
    BigInt quotient;
    mpz_tdiv_q(quotient.get(), modulus, prime.get());
    quotients.push_back(std::move(quotient));
  }

  // inv_i = q_i^-1 mod p_i, as mpz_invert gives it: 0 <= inv_i < |p_i|.
  std::vector<BigInt> inverses;
  inverses.reserve(primes.size());
  for (std::size_t i = 0; i < primes.size(); ++i) {
    BigInt gcd;
    BigInt inverse;
    mpz_gcdext(gcd.get(), inverse.get(), nullptr, quotients[i].get(), primes[i].get());
    if (mpz_cmp_ui(gcd.get(), 1) != 0) {
      fatal("no inverse modulo prime " + std::to_string(i + 1) +
            " of the key: it shares a factor with another prime");
    }
    if (mpz_sgn(inverse.get()) < 0) {
      if (mpz_sgn(primes[i].get()) >= 0) {
        mpz_add(inverse.get(), inverse.get(), primes[i].get());
      } else {
        mpz_sub(inverse.get(), inverse.get(), primes[i].get());
      }
    }
    inverses.push_back(std::move(inverse));
  }

  // e_i = q_i * inv_i, as a truncating remainder by N (already below N for distinct primes).
  std::vector<BigInt> basis;
  basis.reserve(primes.size());
  for (std::size_t i = 0; i < primes.size(); ++i) {
    BigInt element;
    mpz_mul(element.get(), quotients[i].get(), inverses[i].get());
    expect_nonzero_divisor(modulus);
    mpz_tdiv_r(element.get(), element.get(), modulus);
    basis.push_back(std::move(element));
  }
  return basis;
}

}  // namespace vandrel
