#include "cipher/kernels/lane_residues.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/emulated_steps.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::to_mpz;

// Eight primes just above 2^(bits - 1), or just below 2^bits.
std::vector<mpz_class> primes_near(mp_bitcnt_t bits, bool from_top) {
  std::vector<mpz_class> primes;
  mpz_class candidate = mpz_class(1) << (from_top ? bits : bits - 1);
  if (from_top) candidate -= 1;
  while (primes.size() < LaneResidues::LANES) {
    if (from_top) {
      do candidate -= 2;
      while (mpz_probab_prime_p(candidate.get_mpz_t(), 25) == 0);
    } else {
      mpz_nextprime(candidate.get_mpz_t(), candidate.get_mpz_t());
    }
    primes.push_back(candidate);
  }
  return primes;
}

Key key_of(const std::vector<mpz_class>& primes) {
  Key key;
  for (const mpz_class& p : primes) key.primes.push_back(testing::from_mpz(p));
  return key;
}

// Keys of the shapes the residue kernel takes: genkey's (211 bits), primes near the ends of four
// limbs (just over 2^192, just under 2^256), where the digits and the bounds are at their
// extremes, and primes on either side of the sizes where the 27-bit steps take another digit
// (216 and 243 bits), alone and with one larger prime among smaller ones.
std::vector<Key> keys() {
  std::vector<Key> result;
  result.push_back(testing::fixture_key());
  for (const auto& [bits, from_top] : std::vector<std::pair<mp_bitcnt_t, bool>>{
           {193, false}, {256, true}, {216, true}, {217, false}, {243, true}, {244, false}}) {
    result.push_back(key_of(primes_near(bits, from_top)));
  }
  std::vector<mpz_class> mixed = primes_near(193, false);
  mixed[5] = primes_near(244, false)[0];
  result.push_back(key_of(mixed));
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

// The keys above, in order, reach every number of digits the steps are compiled for.
TEST(LaneResiduesTest, AKeyTakesTheFewestDigitsThatHoldItsLargestPrime) {
  const std::vector<std::size_t> digits_of_27_bits = {8, 8, 10, 8, 9, 9, 10, 10};
  const std::vector<Key> all = keys();
  ASSERT_EQ(all.size(), digits_of_27_bits.size());
  for (std::size_t n = 0; n < all.size(); ++n) {
    EXPECT_EQ(LaneResidues(all[n].primes, testing::EMULATED_AVX2_STEP).prime_digits(),
              digits_of_27_bits[n])
        << "key " << n;
    EXPECT_EQ(LaneResidues(all[n].primes, testing::EMULATED_IFMA_STEP).prime_digits(), 5U);
  }
}

// The steps for every set of units a processor can have (IFMA comes with AVX-512 F and AVX2,
// AVX-512 F with AVX2), and this processor's.
TEST(LaneResiduesTest, TheStepsAreThoseTheProcessorHas) {
  using Units = LaneResidues::Units;
  const auto names = [](const std::vector<VectorStep>& steps) {
    std::vector<std::string> list;
    list.reserve(steps.size());
    for (const VectorStep& step : steps) list.emplace_back(step.name);
    return list;
  };
  const struct {
    Units units;
    std::vector<std::string> steps;  // none: the scalar kernel
  } cases[] = {
      {{.ifma = true, .avx512 = true, .avx2 = true},
       {IFMA_STEP.name, AVX512_STEP.name, AVX2_STEP.name}},
      {{.ifma = false, .avx512 = true, .avx2 = true}, {AVX512_STEP.name, AVX2_STEP.name}},
      {{.ifma = false, .avx512 = false, .avx2 = true}, {AVX2_STEP.name}},
      {{.ifma = false, .avx512 = false, .avx2 = false}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(LaneResidues::steps_for(c.units)), c.steps);
  }
  EXPECT_EQ(names(LaneResidues::steps()),
            names(LaneResidues::steps_for(
                {.ifma = cpu_has_ifma(), .avx512 = cpu_has_avx512(), .avx2 = cpu_has_avx2()})));
}

}  // namespace
}  // namespace vandrel
