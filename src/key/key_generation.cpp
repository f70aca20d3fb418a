#include "key/key_generation.hpp"

#include "key/key_file.hpp"

namespace vandrel {
namespace {

// An odd candidate of exactly PRIME_BITS bits, redrawn afresh until the test accepts it. There is
// no sieve and no stepping to the next odd number: every draw is a new uniform one.
BigInt draw_prime(RandomState& random, const BigInt& low, const BigInt& high) {
  while (true) {
    BigInt candidate = gen_random_integer(random, low.get(), high.get());
    mpz_setbit(candidate.get(), 0);
    if (mpz_probab_prime_p(candidate.get(), PRIME_TEST_REPS) != 0) return candidate;
  }
}

}  // namespace

Result<Key> gen_key_file(ByteSink& sink, RandomState& random) {
  BigInt low;
  BigInt high;
  mpz_setbit(low.get(), PRIME_BITS - 1);
  mpz_setbit(high.get(), PRIME_BITS);

  Key key;
  key.primes.reserve(PRIME_COUNT);
  for (std::size_t i = 0; i < PRIME_COUNT; ++i) key.primes.push_back(draw_prime(random, low, high));
  key.modulus = product_of(key.primes);
  key.prime_bits = PRIME_BITS;
  key.slot_bits = SLOT_BITS;

  if (Result<void> written = write_key_file(key, sink); !written.ok()) return written.error();
  if (Result<void> flushed = sink.flush(); !flushed.ok()) return flushed.error();
  return key;
}

}  // namespace vandrel
