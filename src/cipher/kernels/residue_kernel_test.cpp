/*
 * Checks which primes and ciphertext sizes the residue kernel takes, compares its residues with
 * GMP's own remainder, and sets the vector path against the scalar one. Each test builds its
 * kernels from the fixture key's primes. No expected step is written down, since the choice is
 * timed at run time.
 */
#include "cipher/kernels/residue_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::to_mpz;

TEST(ResidueKernelTest, AcceptsOnlyOddPositiveFourLimbPrimes) {
  EXPECT_TRUE(ResidueKernel::for_primes(testing::fixture_key().primes).has_value());
  EXPECT_FALSE(ResidueKernel::for_primes(testing::key_of({3, 5, 7}).primes).has_value());
  Key key = testing::fixture_key();
  // One bad prime is enough to refuse the whole key. The sign is put back before the next case, so
  // that adding 1 to the odd prime tests evenness alone.
  mpz_neg(key.primes[3].get(), key.primes[3].get());
  EXPECT_FALSE(ResidueKernel::for_primes(key.primes).has_value());
  mpz_neg(key.primes[3].get(), key.primes[3].get());
  mpz_add_ui(key.primes[3].get(), key.primes[3].get(), 1);
  EXPECT_FALSE(ResidueKernel::for_primes(key.primes).has_value());

  std::optional<ResidueKernel> kernel = ResidueKernel::for_primes(testing::fixture_key().primes);
  BigInt huge;
  // Bit 64 * 64 = 4096 is the first one past the tables: the number takes 65 limbs, and decrypt()
  // returns none.
  mpz_setbit(huge.get(), 64 * ResidueKernel::TABLE_LIMBS);
  EXPECT_FALSE(kernel->decrypt(huge.get()).has_value());
}

// The residue step alone, which the benchmarks time, by either method.
TEST(ResidueKernelTest, TheResiduesAreGmpsByEitherMethod) {
  const Key key = testing::fixture_key();
  gmp_randclass random(gmp_randinit_mt);
  random.seed(5);
  // Edge cases: 0 has no limbs at all, the prime itself must leave 0, and the last value fills all
  // 64 table limbs with ones. residues() does not check the length, so no value here may be
  // longer.
  std::vector<mpz_class> values = {0, 1, to_mpz(key.primes[0]), to_mpz(key.modulus) - 1,
                                   (mpz_class(1) << (64 * ResidueKernel::TABLE_LIMBS)) - 1};
  // Widths run from 1 to 199 * 20 + 1 = 3981 bits, so up to 63 limbs.
  for (mp_bitcnt_t n = 0; n < 200; ++n) values.push_back(random.get_z_bits(1 + n * 20));
  for (const KernelMethod method : {KernelMethod::Fastest, KernelMethod::Scalar}) {
    const ResidueKernel kernel = ResidueKernel::for_primes(key.primes, method).value();
    std::array<ResidueKernel::Residue, PRIME_COUNT> out;
    for (const mpz_class& value : values) {
      kernel.residues(std::span(mpz_limbs_read(value.get_mpz_t()), mpz_size(value.get_mpz_t())),
                      out);
      for (std::size_t i = 0; i < PRIME_COUNT; ++i) {
        mpz_class got;
        // Order -1 reads the least significant limb first, as the kernel stores them.
        mpz_import(got.get_mpz_t(), out[i].size(), -1, sizeof(mp_limb_t), 0, 0, out[i].data());
        ASSERT_EQ(got, value % to_mpz(key.primes[i])) << value.get_str(16) << " prime " << i;
      }
    }
  }
}

// The vector step taken is the one measured fastest among those this processor has (which one
// depends on the processor and its load), and it agrees with the scalar kernel.
TEST(ResidueKernelTest, TheMeasuredStepIsOneThisProcessorHas) {
  const Key key = testing::fixture_key();
  const std::optional<ResidueKernel> kernel = ResidueKernel::for_primes(key.primes);
  ASSERT_TRUE(kernel.has_value());
  std::vector<std::string> steps;
  for (const VectorStep& step : LaneResidues::steps()) steps.emplace_back(step.name);
  if (steps.empty()) {
    EXPECT_FALSE(kernel->vectorised());
    return;
  }
  // If no step had agreed with the scalar residues at set-up, the name would be "none" and this
  // would fail.
  EXPECT_NE(std::find(steps.begin(), steps.end(), kernel->vector_step()), steps.end())
      << kernel->vector_step();
  const std::optional<ResidueKernel> scalar =
      ResidueKernel::for_primes(key.primes, KernelMethod::Scalar);
  const mpz_class value = testing::value_of_length(211, 1);
  EXPECT_EQ(kernel->decrypt(value.get_mpz_t()), scalar->decrypt(value.get_mpz_t()));
}

}  // namespace
}  // namespace vandrel
