/*
 * Generates one key from a fixed seed and checks it twice: the returned Key directly, and the file
 * written to the sink by reading it back. The fixed seed makes each run draw the same primes, so a
 * failure can be repeated.
 */
#include "key/key_generation.hpp"

#include <gtest/gtest.h>

#include "io/memory_stream.hpp"
#include "key/key_file.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::to_mpz;

TEST(KeyGenerationTest, GeneratesEightOdd211BitPrimesAndTheirFile) {
  MemorySink sink;
  RandomState random(42);
  Result<Key> key = gen_key_file(sink, random);
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(key.value().primes.size(), 8U);
  mpz_class product = 1;
  for (const BigInt& prime : key.value().primes) {
    const mpz_class p = to_mpz(prime);
    EXPECT_EQ(mpz_sizeinbase(p.get_mpz_t(), 2), 211U);
    EXPECT_TRUE(mpz_odd_p(p.get_mpz_t()));
    // GMP returns 2 for a certain prime and 1 for a probable one; either is accepted.
    EXPECT_NE(mpz_probab_prime_p(p.get_mpz_t(), 50), 0);
    product *= p;
  }
  EXPECT_EQ(to_mpz(key.value().modulus), product);
  EXPECT_EQ(key.value().prime_bits, 211U);
  EXPECT_EQ(key.value().slot_bits, 80U);

  ASSERT_EQ(sink.bytes().size(), 400U);
  MemorySource source(sink.bytes());
  Result<Key> back = read_key_file(source);
  ASSERT_TRUE(back.ok());
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(to_mpz(back.value().primes[i]), to_mpz(key.value().primes[i]));
  }
  // The file holds no modulus, so this one was recomputed from the primes read back.
  EXPECT_EQ(to_mpz(back.value().modulus), product);
}

}  // namespace
}  // namespace vandrel
