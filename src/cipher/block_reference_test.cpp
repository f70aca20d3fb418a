// The reference block operations against worked examples and the properties that decryption needs.
#include "cipher/block_reference.hpp"

#include <gtest/gtest.h>

#include "cipher/block.hpp"
#include "cipher/crt_basis.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::fatal_message;
using testing::from_mpz;
using testing::to_mpz;

std::vector<BigInt> big_ints(const std::vector<mpz_class>& values) {
  std::vector<BigInt> result;
  result.reserve(values.size());
  for (const mpz_class& value : values) result.push_back(from_mpz(value));
  return result;
}

// The basis belongs to the primes 3, 5 and 7: 70 is 1 modulo 3 and 0 modulo the others, and
// likewise 21 for 5 and 15 for 7. Values 1, 2, 3 sum to 70 + 42 + 45 = 157, which leaves 52,
// exactly floor(105/2), and so is not shifted. Values 1, 1, 5 leave 61, which becomes -44. Values
// -1, 2, -3 give -73, kept although it is below -52, because only large positive remainders are
// shifted.
TEST(CrtFinalTest, TheWorkedExamples) {
  const std::vector<BigInt> basis = big_ints({70, 21, 15});
  const BigInt modulus(105);
  const struct {
    std::vector<mpz_class> values;
    long result;
  } cases[] = {
      {{1, 2, 3}, 52}, {{2, 4, 6}, -1}, {{-1, 2, -3}, -73}, {{1, 1, 5}, -44}, {{0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(to_mpz(crt_final(big_ints(c.values), basis, modulus.get())), c.result);
  }
}

// Checks the congruence as well as the decrypted bytes, so a failure shows whether the sum or the
// decryption went wrong.
TEST(BlockReferenceTest, HiddenValuesComeBackModuloEachPrime) {
  const Key key = testing::fixture_key();
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  const mpz_class top = (mpz_class(1) << 72) - 1;
  // The extremes of the noise range, and a mix of signs.
  const std::vector<mpz_class> noises[] = {
      std::vector<mpz_class>(8, top),
      std::vector<mpz_class>(8, 1 - (mpz_class(1) << 72)),
      {0, 1, -1, top, -top, 12345, -99999, 0},
  };
  for (const auto& noise : noises) {
    // The ends of the byte range and the two values on either side of the top bit, each combined
    // with positive, negative and zero noise.
    for (const int byte : {0, 1, 127, 128, 255}) {
      std::vector<mpz_class> values;
      values.reserve(noise.size());
      for (const mpz_class& e : noise) values.push_back(e * 256 + byte);
      const BigInt c = crt_final(big_ints(values), basis, key.modulus.get());
      for (std::size_t i = 0; i < 8; ++i) {
        const mpz_class p = to_mpz(key.primes[i]);
        // The remainder takes the sign of the difference, which does not matter when it is
        // compared with zero.
        EXPECT_EQ(mpz_class((to_mpz(c) - values[i]) % p), 0);
      }
      EXPECT_EQ(decrypt_block(c.get(), key.primes),
                std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(byte)));
    }
  }
}

TEST(BlockReferenceTest, DecryptsHandMadeCiphertexts) {
  const Key key = testing::fixture_key();
  const mpz_class modulus = to_mpz(key.modulus);
  EXPECT_EQ(decrypt_block(BigInt(0).get(), key.primes), std::vector<std::uint8_t>(8, 0));
  // The centred residue of -1 is -1 modulo every prime, and its non-negative remainder by 256 is
  // 255.
  EXPECT_EQ(decrypt_block(from_mpz(-1).get(), key.primes), std::vector<std::uint8_t>(8, 0xFF));
  for (const mpz_class& c :
       std::vector<mpz_class>{-12345, -modulus + 1, -(modulus / 3), modulus - 1}) {
    // Adding the modulus changes no residue, so decryption must not depend on the ciphertext being
    // centred.
    EXPECT_EQ(decrypt_block(from_mpz(c).get(), key.primes),
              decrypt_block(from_mpz(c + modulus).get(), key.primes));
  }
  // A residue of floor(p/2) stays positive; floor(p/2) + 1 becomes -floor(p/2).
  const Key small = testing::key_of({1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069});
  const mpz_class p = to_mpz(small.primes[0]);
  const mpz_class half = p / 2;  // 515 = 2 * 256 + 3
  EXPECT_EQ(decrypt_block(from_mpz(half).get(), small.primes)[0], 3);
  // 516 is above the half, so it becomes 516 - 1031 = -515, and -515 + 3 * 256 = 253.
  EXPECT_EQ(decrypt_block(from_mpz(half + 1).get(), small.primes)[0], 256 - 3);
}

// The ciphertext is made before the swap. Exchanging two primes leaves their product alone but
// changes which residue is read at which position, so bytes 1 and 6 trade places and the other six
// stay.
TEST(BlockReferenceTest, BytesFollowTheOrderOfThePrimes) {
  Key key = testing::fixture_key();
  RandomState random(5);
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  const std::vector<std::uint8_t> block = {1, 2, 3, 4, 5, 6, 7, 8};
  const BigInt c = encrypt_block(random, block, key.modulus.get(), basis);
  EXPECT_EQ(decrypt_block(c.get(), key.primes), block);
  std::swap(key.primes[0], key.primes[5]);
  EXPECT_EQ(decrypt_block(c.get(), key.primes),
            (std::vector<std::uint8_t>{6, 2, 3, 4, 5, 1, 7, 8}));
}

// The message text is matched, not just the fact of a fatal exit, so that a failure for another
// reason does not pass.
TEST(BlockReferenceTest, FatalConditions) {
  const Key key = testing::fixture_key();
  RandomState random(1);
  const std::vector<std::uint8_t> short_block(7, 0);
  EXPECT_NE(fatal_message([&] {
              encrypt_block(random, short_block, key.modulus.get(),
                            crt_init(key.primes, key.modulus.get()));
            }).find("found 7"),
            std::string::npos);
  const Key zero = testing::key_of({3, 5, 7, 11, 13, 17, 0, 19});
  EXPECT_NE(
      fatal_message([&] { decrypt_block(BigInt(5).get(), zero.primes); }).find("division by zero"),
      std::string::npos);
}

}  // namespace
}  // namespace vandrel
