// The CRT basis of a key: element i is 1 modulo prime i and 0 modulo every other prime, so that
// the sum of v_i * e_i is congruent to v_i modulo prime i for every i.
#pragma once

#include <span>
#include <vector>

#include "base/big_int.hpp"

namespace vandrel {

// One element per prime, in the key's order; `modulus` is the product of the primes (the key's
// modulus). For the primes 3, 5, 7 the basis is 70, 21, 15. A zero prime, or primes that are not
// pairwise coprime, take the fatal path; the diagnostic names the position of the prime, never the
// key material.
std::vector<BigInt> crt_init(std::span<const BigInt> primes, mpz_srcptr modulus);

// The fatal path for a zero divisor, shared by every division of the cipher.
void expect_nonzero_divisor(mpz_srcptr divisor);

}  // namespace vandrel
