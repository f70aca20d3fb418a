/*
 * Checks the fast Chinese remainder kernel and the prime residue kernel against plain big-integer
 * arithmetic. The combining tests take a key, derive its basis with crt_init, build one kernel
 * from both, and compare each combined value with crt_final run on the same inputs. The residue
 * tests compare each residue with GMP's remainder. Inputs the fast paths cannot handle must come
 * back as an empty optional, not as a wrong number.
 */
#include "cipher/kernels/block_kernel.hpp"

#include <gtest/gtest.h>

#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::from_mpz;
using testing::to_mpz;

mpz_class to_mpz(Int128 value) {
  const bool negative = value < 0;
  // The magnitude goes over in two 64-bit halves, since the GMP class has no 128-bit constructor,
  // and the sign is put back at the end.
  const auto magnitude = static_cast<UInt128>(negative ? -value : value);
  mpz_class result(static_cast<unsigned long>(magnitude >> 64));
  result <<= 64;
  result += static_cast<unsigned long>(magnitude);
  return negative ? mpz_class(-result) : result;
}

// crt_final of the reference for the same values.
mpz_class reference(const std::vector<Int128>& values, const Key& key,
                    const std::vector<BigInt>& basis) {
  std::vector<BigInt> big;
  big.reserve(values.size());
  for (const Int128 v : values) big.push_back(from_mpz(to_mpz(v)));
  return to_mpz(crt_final(big, basis, key.modulus.get()));
}

TEST(CrtEstimateTest, DeclinesWhenTheFractionIsNearlyWhole) {
  // Limbs run from the least significant up, so this is F = 2^192 - 1. With v = 1 the fraction
  // falls short of a whole by just 2^-192, too close to tell whether the true quotient is 0 or 1.
  const mp_limb_t all_ones[3] = {~0UL, ~0UL, ~0UL};
  EXPECT_FALSE(estimated_quotient(1, all_ones).has_value());
  const mp_limb_t half[3] = {0, 0, 1UL << 63};  // F = 2^191: T / 2^192 = |v| / 2
  // 7 / 2 = 3.5 is cut down to 3; the next line's quotient is exactly whole, with a fraction of
  // zero, and is still accepted.
  EXPECT_EQ(estimated_quotient(7, half), UInt128{3});
  EXPECT_EQ(estimated_quotient(UInt128{1} << 80, half), UInt128{1} << 79);
}

// The kernel both ways: its sums on the vector units (where this processor has AVX2) and limb by
// limb.
class CrtKernelTest : public ::testing::TestWithParam<KernelMethod> {
 protected:
  static CrtKernel kernel_for(const Key& key, const std::vector<BigInt>& basis) {
    CrtKernel kernel = CrtKernel::for_key(key.modulus.get(), basis, GetParam()).value();
    // Without AVX2 even Fastest must report the scalar path.
    EXPECT_EQ(kernel.vectorised(), GetParam() == KernelMethod::Fastest && cpu_has_avx2());
    return kernel;
  }
};

INSTANTIATE_TEST_SUITE_P(BothMethods, CrtKernelTest,
                         ::testing::Values(KernelMethod::Fastest, KernelMethod::Scalar));

TEST_P(CrtKernelTest, MatchesTheWorkedExamplesAndTheExactFallback) {
  const Key key = testing::key_of({3, 5, 7});
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  CrtKernel kernel = kernel_for(key, basis);
  // The basis is 70, 21, 15. {1, 2, 3} sums to 157, and 157 - 105 = 52 stays because it is below
  // 105 / 2; {1, 1, 5} sums to 166, leaving 61, which wraps to -44. A negative sum is not centred:
  // -70 + 42 - 45 stays -73.
  const struct {
    std::vector<Int128> values;
    long result;
  } cases[] = {
      {{1, 2, 3}, 52},
      {{2, 4, 6}, -1},
      {{-1, 2, -3}, -73},
      {{1, 1, 5}, -44},
      {{0, 0, 0}, 0},
      // 3 * 70 / 105 = 2 exactly, where the 192-bit fraction of 70/105 gives 1.999...: only the
      // exact division gets w = 0 and keeps the sum -84 negative.
      {{3, -4, 0}, -84},
  };
  BigInt c;
  for (const auto& example : cases) {
    SCOPED_TRACE(example.result);
    kernel.combine(example.values, c);
    EXPECT_EQ(to_mpz(c), example.result);
    EXPECT_EQ(reference(example.values, key, basis), example.result);
  }
}

TEST_P(CrtKernelTest, MatchesTheReferenceAtTheEdgesOfTheNoise) {
  const Key key = testing::fixture_key();
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  CrtKernel kernel = kernel_for(key, basis);
  // Adding 255 fills the low byte, so top + 255 is 2^80 - 1.
  const Int128 top = (Int128{1} << 80) - 256;  // the largest noise, shifted
  const std::vector<std::vector<Int128>> cases = {
      std::vector<Int128>(8, top + 255),
      std::vector<Int128>(8, -top),
      std::vector<Int128>(8, -top + 255),
      std::vector<Int128>(8, 0),
      {top, -top, top, -top, top, -top, top, -top},
      {1, -1, 0, 255, -256, top, 0, -1},
  };
  BigInt c;
  for (const auto& values : cases) {
    kernel.combine(values, c);
    EXPECT_EQ(to_mpz(c), reference(values, key, basis));
  }
}

TEST(ResidueKernelTest, AcceptsOnlyOddPositiveFourLimbPrimes) {
  EXPECT_TRUE(ResidueKernel::for_primes(testing::fixture_key().primes).has_value());
  EXPECT_FALSE(ResidueKernel::for_primes(testing::key_of({3, 5, 7}).primes).has_value());
  Key key = testing::fixture_key();
  // Negated again below, so that the even case differs from the accepted key only by the added 1.
  mpz_neg(key.primes[3].get(), key.primes[3].get());
  EXPECT_FALSE(ResidueKernel::for_primes(key.primes).has_value());
  mpz_neg(key.primes[3].get(), key.primes[3].get());
  mpz_add_ui(key.primes[3].get(), key.primes[3].get(), 1);
  EXPECT_FALSE(ResidueKernel::for_primes(key.primes).has_value());

  std::optional<ResidueKernel> kernel = ResidueKernel::for_primes(testing::fixture_key().primes);
  BigInt huge;
  // The smallest number that needs one limb more than TABLE_LIMBS.
  mpz_setbit(huge.get(), 64 * ResidueKernel::TABLE_LIMBS);
  EXPECT_FALSE(kernel->decrypt(huge.get()).has_value());
}

// The residue step alone, which the benchmarks time, by either method.
TEST(ResidueKernelTest, TheResiduesAreGmpsByEitherMethod) {
  const Key key = testing::fixture_key();
  gmp_randclass random(gmp_randinit_mt);
  random.seed(5);
  // Zero has no limbs, so its span is empty; the modulus less one leaves p - 1 for every prime.
  std::vector<mpz_class> values = {0, 1, to_mpz(key.primes[0]), to_mpz(key.modulus) - 1,
                                   (mpz_class(1) << (64 * ResidueKernel::TABLE_LIMBS)) - 1};
  // Widths run from 1 to 3981 bits in steps of 20, so values end at many places within a limb.
  for (mp_bitcnt_t n = 0; n < 200; ++n) values.push_back(random.get_z_bits(1 + n * 20));
  for (const KernelMethod method : {KernelMethod::Fastest, KernelMethod::Scalar}) {
    const ResidueKernel kernel = ResidueKernel::for_primes(key.primes, method).value();
    std::array<ResidueKernel::Residue, PRIME_COUNT> out;
    for (const mpz_class& value : values) {
      kernel.residues(std::span(mpz_limbs_read(value.get_mpz_t()), mpz_size(value.get_mpz_t())),
                      out);
      for (std::size_t i = 0; i < PRIME_COUNT; ++i) {
        mpz_class got;
        mpz_import(got.get_mpz_t(), out[i].size(), -1, sizeof(mp_limb_t), 0, 0, out[i].data());
        // Plain equality demands fully reduced residues, not merely congruent ones.
        ASSERT_EQ(got, value % to_mpz(key.primes[i])) << value.get_str(16) << " prime " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vandrel
