// The block codec that the commands use, against the reference: the kernels on a million blocks
// and on edge values, and the general path for keys the kernels do not take.
#include "cipher/block_codec.hpp"

#include <gtest/gtest.h>

#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::fatal_message;
using testing::from_mpz;
using testing::to_mpz;

Block as_block(const std::vector<std::uint8_t>& bytes) {
  Block block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// The kernels are compared with the reference on this many blocks in each direction (fewer in the
// much slower sanitizer build).
#ifdef VANDREL_UNDER_ASAN
constexpr int DIFFERENTIAL_BLOCKS = 100'000;
#else
constexpr int DIFFERENTIAL_BLOCKS = 1'000'000;
#endif

// Both ways of the kernel's sum: on the vector units, where this processor has them, and limb by
// limb.
TEST(BlockCodecSlowTest, EncryptsExactlyAsTheReference) {
  const Key key = testing::fixture_key();
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  BlockEncryptor fastest(key);
  BlockEncryptor scalar(key, KernelMethod::Scalar);
  ASSERT_FALSE(scalar.vectorised());
  RandomState reference_random(99);
  RandomState fastest_random(99);
  RandomState scalar_random(99);
  // Where the generator's words are not made here, the noise comes from GMP's large draws.
  RandomState through_gmp_random(99, RandomState::GmpCalls{});
  Block block{};
  BigInt c;
  for (int n = 0; n < DIFFERENTIAL_BLOCKS; ++n) {
    for (std::size_t i = 0; i < 8; ++i) {
      block[i] = static_cast<std::uint8_t>(static_cast<std::size_t>(n) * 8 + i * 37);
    }
    const BigInt expected = encrypt_block(reference_random, block, key.modulus.get(), basis);
    fastest.encrypt(fastest_random, block, c);
    ASSERT_EQ(to_mpz(c), to_mpz(expected)) << n;
    scalar.encrypt(scalar_random, block, c);
    ASSERT_EQ(to_mpz(c), to_mpz(expected)) << n;
    fastest.encrypt(through_gmp_random, block, c);
    ASSERT_EQ(to_mpz(c), to_mpz(expected)) << n;
  }
}

TEST(BlockCodecTest, KeysOutsideTheKernelsUseTheGeneralMethod) {
  // Primes of other sizes, an even or negative prime: the same results as the reference.
  const std::vector<std::vector<long>> keys = {
      {1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069},
      {-1031, 1033, 1039, 1049, 1051, 1061, 1063, 1069},
      {1031, 1033, 1039, 1049, 1051, 1061, 1063, 2},
  };
  for (const auto& primes : keys) {
    SCOPED_TRACE(primes[0]);
    const Key key = testing::key_of(primes);
    const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
    BlockEncryptor encryptor(key);
    BlockDecryptor decryptor(key.primes);
    RandomState reference_random(4);
    RandomState codec_random(4);
    Block block = {1, 2, 3, 4, 5, 6, 7, 8};
    BigInt c;
    for (int n = 0; n < 1000; ++n) {
      block[static_cast<std::size_t>(n % 8)] = static_cast<std::uint8_t>(n);
      const BigInt expected = encrypt_block(reference_random, block, key.modulus.get(), basis);
      encryptor.encrypt(codec_random, block, c);
      ASSERT_EQ(to_mpz(c), to_mpz(expected));
      ASSERT_EQ(decryptor.decrypt(c.get()), as_block(decrypt_block(c.get(), key.primes)));
    }
  }
}

// Both decryption methods: the quotients through the step this processor picks, and the exact
// residues alone. Every quotient step, emulated and real, is compared with the reference in
// LaneQuotientsTest.
TEST(BlockCodecSlowTest, DecryptsExactlyAsTheReference) {
  const Key key = testing::fixture_key();
  BlockDecryptor vector(key.primes);
  BlockDecryptor scalar(key.primes, KernelMethod::Scalar);
  EXPECT_FALSE(scalar.by_quotients());
  EXPECT_TRUE(vector.by_quotients());
  const mpz_class modulus = to_mpz(key.modulus);
  gmp_randclass random(gmp_randinit_mt);
  random.seed(3);
  // Edges of every prime and of the modulus, of both signs, and values far beyond the modulus.
  BigInt c;
  const auto check = [&](const mpz_class& value) {
    mpz_set(c.get(), value.get_mpz_t());
    const Block expected = as_block(decrypt_block(c.get(), key.primes));
    ASSERT_EQ(scalar.decrypt(c.get()), expected) << value.get_str(16);
    ASSERT_EQ(vector.decrypt(c.get()), expected) << value.get_str(16);
  };
  // Edges of every prime and of the modulus, of both signs, and values far beyond the modulus.
  for (const mpz_class& value :
       {mpz_class(0), mpz_class(1), mpz_class(-1), modulus, mpz_class(-modulus),
        mpz_class(modulus / 2), mpz_class(-(modulus / 2)), mpz_class(modulus - 1),
        mpz_class(1 - modulus), mpz_class(modulus * modulus * 12345 + 7),
        mpz_class(mpz_class(1) << (64UL * 64 - 1)), mpz_class(-(mpz_class(1) << (64UL * 64))),
        mpz_class((mpz_class(1) << (64UL * 64)) - 1)}) {
    check(value);
  }
  for (const BigInt& prime : key.primes) {
    const mpz_class p = to_mpz(prime);
    for (const mpz_class& v : std::vector<mpz_class>{p, p / 2, p / 2 + 1, p - 1, p + 1, p * p}) {
      check(v);
      check(-v);
    }
  }
  // Drawn and checked one at a time: values of every length up to 5000 bits, then
  // ciphertext-sized ones (at most as many bits as the modulus), of either sign.
  for (int n = 0; n < 3000 + DIFFERENTIAL_BLOCKS; ++n) {
    const auto bits = static_cast<mp_bitcnt_t>(n < 3000 ? 1 + n % 5000 : 1688);
    const mpz_class magnitude = random.get_z_bits(bits);
    check(n % 2 == 0 ? magnitude : mpz_class(-magnitude));
  }
}

TEST(BlockCodecTest, AZeroPrimeIsFatalOnTheFirstBlock) {
  const Key zero = testing::key_of({3, 5, 7, 11, 13, 17, 0, 19});
  BlockDecryptor decryptor(zero.primes);
  EXPECT_NE(fatal_message([&] { decryptor.decrypt(BigInt(5).get()); }).find("division by zero"),
            std::string::npos);
}

}  // namespace
}  // namespace vandrel
