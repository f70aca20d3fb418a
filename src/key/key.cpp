/*
 * Multiplies a list of primes into one modulus; an empty list gives 1.
 */
#include "key/key.hpp"

namespace vandrel {

BigInt product_of(const std::vector<BigInt>& primes) {
  BigInt product(1);
  for (const BigInt& prime : primes) mpz_mul(product.get(), product.get(), prime.get());
  return product;
}

}  // namespace vandrel
