#include "cipher/kernels/decrypt/decrypt_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cipher/block_codec.hpp"
#include "cipher/kernels/decrypt/quotient_step_choice.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::to_mpz;

TEST(DecryptKernelTest, AcceptsOnlyOddPositiveFourLimbPrimes) {
  EXPECT_TRUE(DecryptKernel::for_primes(testing::fixture_key().primes).has_value());
  EXPECT_FALSE(DecryptKernel::for_primes(testing::key_of({3, 5, 7}).primes).has_value());
  Key key = testing::fixture_key();
  mpz_neg(key.primes[3].get(), key.primes[3].get());
  EXPECT_FALSE(DecryptKernel::for_primes(key.primes).has_value());
  mpz_neg(key.primes[3].get(), key.primes[3].get());
  mpz_add_ui(key.primes[3].get(), key.primes[3].get(), 1);
  EXPECT_FALSE(DecryptKernel::for_primes(key.primes).has_value());

  std::optional<DecryptKernel> kernel = DecryptKernel::for_primes(testing::fixture_key().primes);
  BigInt huge;
  mpz_setbit(huge.get(), 64 * DecryptKernel::TABLE_LIMBS);
  EXPECT_FALSE(kernel->decrypt(huge.get()).has_value());
}

// The exact residues alone, which the benchmarks time.
TEST(DecryptKernelTest, TheExactResiduesAreGmps) {
  const Key key = testing::fixture_key();
  gmp_randclass random(gmp_randinit_mt);
  random.seed(5);
  std::vector<mpz_class> values = {0, 1, to_mpz(key.primes[0]), to_mpz(key.modulus) - 1,
                                   (mpz_class(1) << (64 * DecryptKernel::TABLE_LIMBS)) - 1};
  for (mp_bitcnt_t n = 0; n < 200; ++n) values.push_back(random.get_z_bits(1 + n * 20));
  const ExactResidues exact = ExactResidues::for_primes(key.primes).value();
  std::array<ExactResidues::Residue, PRIME_COUNT> out;
  for (const mpz_class& value : values) {
    exact.residues(std::span(mpz_limbs_read(value.get_mpz_t()), mpz_size(value.get_mpz_t())), out);
    for (std::size_t i = 0; i < PRIME_COUNT; ++i) {
      mpz_class got;
      mpz_import(got.get_mpz_t(), out[i].size(), -1, sizeof(mp_limb_t), 0, 0, out[i].data());
      ASSERT_EQ(got, value % to_mpz(key.primes[i])) << value.get_str(16) << " prime " << i;
    }
  }
}

// The step taken is the one measured fastest among those this processor has (which one depends
// on the processor and its load); the scalar method takes none.
TEST(DecryptKernelTest, TheMeasuredStepIsOneThisProcessorHas) {
  const Key key = testing::fixture_key();
  const std::optional<DecryptKernel> kernel = DecryptKernel::for_primes(key.primes);
  ASSERT_TRUE(kernel.has_value() && kernel->by_quotients());
  std::vector<std::string> steps;
  for (const QuotientStep& step : quotient_steps_for(ProcessorUnits::of_this_processor())) {
    steps.emplace_back(step.name);
  }
  EXPECT_NE(std::find(steps.begin(), steps.end(), kernel->quotient_step()), steps.end())
      << kernel->quotient_step();
  EXPECT_FALSE(DecryptKernel::for_primes(key.primes, KernelMethod::Scalar)->by_quotients());
}

// Every block of what encrypt writes is decided by the quotients: its centred residues are small,
// so |c| / p lies next to a whole number, never near one half.
TEST(DecryptKernelTest, EncryptsCiphertextsNeverNeedTheExactResidues) {
  const Key key = testing::fixture_key();
  BlockEncryptor encryptor(key);
  BlockDecryptor decryptor(key.primes);
  RandomState random(77);
  BigInt c;
  constexpr std::size_t BLOCKS = 20000;
  for (std::size_t n = 0; n < BLOCKS; ++n) {
    Block block;
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<std::uint8_t>(n % 3 == 0 ? 255 * (i % 2) : (n * 131 + i * 17));
    }
    encryptor.encrypt(random, block, c);
    ASSERT_EQ(decryptor.decrypt(c.get()), block);
  }
  EXPECT_EQ(decryptor.exact_blocks(), 0U);
}

}  // namespace
}  // namespace vandrel
