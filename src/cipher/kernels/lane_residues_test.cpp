#include "cipher/kernels/lane_residues.hpp"

#include <gtest/gtest.h>

#include "support/emulated_steps.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::to_mpz;

// Keys of the shapes the residue kernel takes: genkey's (211 bits), and primes near the ends of
// four limbs (just over 2^192, just under 2^256), where the digits and the bounds are at their
// extremes.
std::vector<Key> keys() {
  std::vector<Key> result;
  result.push_back(testing::fixture_key());
  for (const mp_bitcnt_t bits : {193UL, 256UL}) {
    std::vector<mpz_class> primes;
    mpz_class candidate = mpz_class(1) << 192;
    if (bits == 256) candidate = (mpz_class(1) << 256) - 1;
    while (primes.size() < LaneResidues::LANES) {
      if (bits == 193) {
        mpz_nextprime(candidate.get_mpz_t(), candidate.get_mpz_t());
      } else {
        do candidate -= 2;
        while (mpz_probab_prime_p(candidate.get_mpz_t(), 25) == 0);
      }
      primes.push_back(candidate);
    }
    Key key;
    for (const mpz_class& p : primes) key.primes.push_back(testing::from_mpz(p));
    result.push_back(std::move(key));
  }
  return result;
}

// The residues against GMP's, for magnitudes of every length the tables take, their digits at
// the extremes: through every step, emulated on any processor and real where the processor has
// it.
TEST(LaneResiduesTest, EveryResidueIsGmpsThroughEveryStep) {
  gmp_randclass random(gmp_randinit_mt);
  random.seed(11);
  const std::size_t max_bits = 64 * LaneResidues::MAX_LIMBS;
  for (const Key& key : keys()) {
    std::vector<mpz_class> values = {0, 1, (mpz_class(1) << max_bits) - 1,
                                     mpz_class(1) << (max_bits - 1)};
    for (const BigInt& prime : key.primes) {
      const mpz_class p = to_mpz(prime);
      for (const mpz_class& v : std::vector<mpz_class>{p, p - 1, p + 1, p * p, 2 * p - 1,
                                                       p * ((mpz_class(1) << 3800) / p) - 2}) {
        values.push_back(v);
      }
    }
    for (std::size_t n = 0; n < 3000; ++n) {
      values.push_back(random.get_z_bits(static_cast<mp_bitcnt_t>(1 + n % max_bits)));
      values.push_back(mpz_class(random.get_z_bits(64) + 1) << (n % (max_bits - 64)));
    }
    for (const VectorStep& step : testing::residue_steps_to_compare()) {
      SCOPED_TRACE(step.name);
      const LaneResidues method(key.primes, step);
      std::array<std::array<mp_limb_t, LaneResidues::PRIME_LIMBS>, LaneResidues::LANES> residues;
      for (const mpz_class& value : values) {
        const std::span<const mp_limb_t> magnitude(mpz_limbs_read(value.get_mpz_t()),
                                                   mpz_size(value.get_mpz_t()));
        method.residues(magnitude, residues);
        for (std::size_t i = 0; i < LaneResidues::LANES; ++i) {
          mpz_class got;
          mpz_import(got.get_mpz_t(), LaneResidues::PRIME_LIMBS, -1, sizeof(mp_limb_t), 0, 0,
                     residues[i].data());
          ASSERT_EQ(got, value % to_mpz(key.primes[i])) << value.get_str(16) << " prime " << i;
        }
      }
    }
  }
}

TEST(LaneResiduesTest, TheFastestStepIsTheBestThisProcessorHas) {
  const std::optional<VectorStep> step = LaneResidues::fastest_step();
  if (cpu_has_ifma()) {
    ASSERT_TRUE(step);
    EXPECT_STREQ(step->name, IFMA_STEP.name);
  } else if (cpu_has_avx512()) {
    ASSERT_TRUE(step);
    EXPECT_STREQ(step->name, AVX512_STEP.name);
  } else {
    EXPECT_FALSE(step);
  }
}

}  // namespace
}  // namespace vandrel
