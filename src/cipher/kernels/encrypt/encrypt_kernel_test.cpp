/*
 * Checks the encryption kernel against hand-worked results and against crt_final of the reference,
 * which computes the same ciphertexts on big integers. The parameterised tests run once with the
 * fastest method and once with the scalar one, so both ways of summing face the same values. The
 * quotient estimate is also tested alone, since a wrong quotient shows in a ciphertext only when
 * it changes the sign of the sum or its centring.
 */
#include "cipher/kernels/encrypt/encrypt_kernel.hpp"

#include <gtest/gtest.h>

#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"
#include "cipher/kernels/processor_units.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::from_mpz;
using testing::to_mpz;

// The value is built from two 64-bit halves of its magnitude, and the sign is put on last.
mpz_class to_mpz(Int128 value) {
  const bool negative = value < 0;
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
  const mp_limb_t all_ones[3] = {~0UL, ~0UL, ~0UL};
  // T = 2^192 - 1, so the top limb of the fraction is all ones and the estimate is refused.
  EXPECT_FALSE(estimated_quotient(1, all_ones).has_value());
  const mp_limb_t half[3] = {0, 0, 1UL << 63};  // F = 2^191: T / 2^192 = |v| / 2
  // 7 / 2 = 3.5 is cut to 3. The next value, 2^80, lies wholly in the high limb of the magnitude
  // and so tests the other row of products.
  EXPECT_EQ(estimated_quotient(7, half), UInt128{3});
  EXPECT_EQ(estimated_quotient(UInt128{1} << 80, half), UInt128{1} << 79);
}

// The kernel both ways: its sums on the vector units (where this processor has AVX2) and limb by
// limb.
class EncryptKernelTest : public ::testing::TestWithParam<KernelMethod> {
 protected:
  static EncryptKernel kernel_for(const Key& key, const std::vector<BigInt>& basis) {
    EncryptKernel kernel = EncryptKernel::for_key(key.modulus.get(), basis, GetParam()).value();
    // Without this check, a key that the columns declined would fall back to limbs and the vector
    // path would go untested unnoticed.
    EXPECT_EQ(kernel.vectorised(), GetParam() == KernelMethod::Fastest && cpu_has_avx2());
    return kernel;
  }
};

INSTANTIATE_TEST_SUITE_P(BothMethods, EncryptKernelTest,
                         ::testing::Values(KernelMethod::Fastest, KernelMethod::Scalar));

TEST_P(EncryptKernelTest, MatchesTheWorkedExamplesAndTheExactFallback) {
  const Key key = testing::key_of({3, 5, 7});
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  EncryptKernel kernel = kernel_for(key, basis);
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
  // One integer and one kernel serve all the cases, so a limb or sign left over from the case
  // before would show.
  BigInt c;
  for (const auto& example : cases) {
    SCOPED_TRACE(example.result);
    kernel.combine(example.values, c);
    EXPECT_EQ(to_mpz(c), example.result);
    EXPECT_EQ(reference(example.values, key, basis), example.result);
  }
}

TEST_P(EncryptKernelTest, MatchesTheReferenceAtTheEdgesOfTheNoise) {
  const Key key = testing::fixture_key();
  const std::vector<BigInt> basis = crt_init(key.primes, key.modulus.get());
  EncryptKernel kernel = kernel_for(key, basis);
  const Int128 top = (Int128{1} << 80) - 256;  // the largest noise, shifted
  // top + 255 is 2^80 - 1, the largest magnitude combine accepts. Equal signs make the quotients
  // add up to a large Q of either sign, while alternating signs let them partly cancel.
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

}  // namespace
}  // namespace vandrel
