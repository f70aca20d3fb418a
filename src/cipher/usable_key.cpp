#include "cipher/usable_key.hpp"

#include <string>

#include "base/big_int.hpp"
#include "base/fatal.hpp"
#include "cipher/block.hpp"
#include "cipher/crt_basis.hpp"

namespace vandrel {

void expect_key_carries_bytes(const Key& key) {
  // The largest hidden value, 2^80 - 1, and the magnitude of the smallest, 2^80 - 256.
  BigInt largest;
  mpz_setbit(largest.get(), SLOT_BITS);
  mpz_sub_ui(largest.get(), largest.get(), 1);
  BigInt smallest;
  mpz_sub_ui(smallest.get(), largest.get(), (1U << BYTE_BITS) - 1);

  // A zero prime anywhere gives the diagnostic the arithmetic gives, whatever else is wrong.
  for (const BigInt& prime : key.primes) expect_nonzero_divisor(prime.get());
  BigInt upper;  // floor(p/2), the top of the centred range
  BigInt lower;  // p - 1 - floor(p/2), the magnitude of its bottom
  for (std::size_t i = 0; i < key.primes.size(); ++i) {
    mpz_srcptr prime = key.primes[i].get();
    mpz_fdiv_q_2exp(upper.get(), prime, 1);
    mpz_sub(lower.get(), prime, upper.get());
    mpz_sub_ui(lower.get(), lower.get(), 1);
    if (mpz_cmp(upper.get(), largest.get()) < 0 || mpz_cmp(lower.get(), smallest.get()) < 0) {
      // A negative prime can be of any length: only its sign is shown.
      const std::string value = mpz_sgn(prime) < 0 ? "negative" : to_decimal(prime);
      fatal("key prime " + std::to_string(i + 1) +
            " is too small to carry a byte with its noise: every prime must be at least "
            "2^81 - 2, and this one is " +
            value);
    }
  }
}

}  // namespace vandrel
