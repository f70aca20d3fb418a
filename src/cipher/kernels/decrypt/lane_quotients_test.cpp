#include "cipher/kernels/decrypt/lane_quotients.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/block_codec.hpp"
#include "cipher/block_reference.hpp"
#include "cipher/kernels/decrypt/quotient_step_choice.hpp"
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
  while (primes.size() < LaneQuotients::LANES) {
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

// genkey's shape (211 bits), and primes at the ends of four limbs (just over 2^192, just under
// 2^256), where the whole parts and fractions of 2^(bj) / p are at their extremes.
std::vector<Key> keys() {
  std::vector<Key> result;
  result.push_back(testing::fixture_key());
  result.push_back(key_of(primes_near(193, false)));
  result.push_back(key_of(primes_near(256, true)));
  return result;
}

std::span<const mp_limb_t> limbs_of(const mpz_class& value) {
  return {mpz_limbs_read(value.get_mpz_t()), mpz_size(value.get_mpz_t())};
}

// floor(|c| * 2^56 / p) modulo 2^64: the word a step would give with no error at all.
std::uint64_t exact_word(const mpz_class& magnitude, const mpz_class& p) {
  const mpz_class scaled = (magnitude << quotient_shape::WORD_FRACTION_BITS) / p;
  return mpz_getlimbn(scaled.get_mpz_t(), 0);
}

// Every step's words against the exact ones, within the error bound its shape claims, and every
// block it gives against the reference's; for magnitudes of every length the tables take, their
// digits at the extremes, of both signs; emulated on any processor, real where it has the units.
TEST(LaneQuotientsTest, EveryWordIsWithinItsBoundAndEveryByteTheReferences) {
  gmp_randclass random(gmp_randinit_mt);
  random.seed(11);
  const std::size_t max_bits = 64 * LaneQuotients::MAX_LIMBS;
  for (const Key& key : keys()) {
    std::vector<mpz_class> values = {0, 1, 255, (mpz_class(1) << max_bits) - 1,
                                     mpz_class(1) << (max_bits - 1)};
    for (const BigInt& prime : key.primes) {
      const mpz_class p = to_mpz(prime);
      for (const mpz_class& v :
           std::vector<mpz_class>{p, p - 1, p + 1, p * p, 2 * p - 1, p / 2, p / 2 + 1,
                                  p * ((mpz_class(1) << 3800) / p) - 2}) {
        values.push_back(v);
      }
    }
    for (std::size_t n = 0; n < 1500; ++n) {
      values.push_back(random.get_z_bits(static_cast<mp_bitcnt_t>(1 + n % max_bits)));
      values.push_back(mpz_class(random.get_z_bits(64) + 1) << (n % (max_bits - 64)));
    }
    for (const QuotientStep& step : testing::quotient_steps_to_compare()) {
      SCOPED_TRACE(step.name);
      const LaneQuotients lanes(key.primes, step);
      const std::uint64_t bound = step.shape.error_bound();
      LaneQuotients::Words words;
      for (const mpz_class& value : values) {
        lanes.words(limbs_of(value), words);
        for (std::size_t i = 0; i < LaneQuotients::LANES; ++i) {
          const std::uint64_t short_by = exact_word(value, to_mpz(key.primes[i])) - words[i];
          ASSERT_LT(short_by, bound) << value.get_str(16) << " prime " << i;
        }
        for (const int sign : {1, -1}) {
          const mpz_class c = sign * value;
          const std::optional<Block> block = lanes.decrypt(limbs_of(value), sign < 0);
          if (!block) continue;
          const std::vector<std::uint8_t> expected = decrypt_block(c.get_mpz_t(), key.primes);
          ASSERT_TRUE(std::equal(block->begin(), block->end(), expected.begin(), expected.end()))
              << c.get_str(16);
        }
      }
    }
  }
}

// Values placed about the edges of the band in which a word is not rounded: |c| / p a whole
// number plus one half plus or minus delta, for delta just inside 2^-32 and just outside it, and
// for the nearest values to one half there are (p odd: a distance of 1 / 2p). Inside the band
// every step is in doubt; outside, none is; and the whole decryptor takes the exact path for the
// blocks inside and only for those, with the reference's bytes either way.
TEST(LaneQuotientsTest, OnlyQuotientsNearOneHalfAreLeftToTheExactResidues) {
  const Key key = testing::fixture_key();
  const mpz_class large = (mpz_class(1) << 1500) + 12345;  // |c| of many limbs
  struct Placed {
    std::size_t prime;
    mpz_class magnitude;
    bool inside;
  };
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < LaneQuotients::LANES; ++i) {
    const mpz_class p = to_mpz(key.primes[i]);
    const mpz_class base = large / p * p + p / 2;  // |c| / p = whole + 1/2 - 1/2p
    placed.push_back({i, base, true});
    placed.push_back({i, base + 1, true});  // whole + 1/2 + 1/2p
    for (const int side : {-1, 1}) {
      // delta = 2^-32 (1 -+ 2^-4): just inside and just outside the band
      placed.push_back({i, base + side * (p * 15 >> 36), true});
      placed.push_back({i, base + side * (p * 17 >> 36), false});
    }
  }
  for (const QuotientStep& step : testing::quotient_steps_to_compare()) {
    SCOPED_TRACE(step.name);
    const LaneQuotients lanes(key.primes, step);
    LaneQuotients::Words words;
    for (const Placed& value : placed) {
      lanes.words(limbs_of(value.magnitude), words);
      EXPECT_EQ(LaneQuotients::in_doubt(words[value.prime]), value.inside)
          << value.magnitude.get_str(16) << " prime " << value.prime;
    }
  }
  BlockDecryptor decryptor(key.primes);
  ASSERT_TRUE(decryptor.by_quotients());
  std::uint64_t inside = 0;
  BigInt c;
  for (const Placed& value : placed) {
    for (const int sign : {1, -1}) {
      const mpz_class signed_value = sign * value.magnitude;
      mpz_set(c.get(), signed_value.get_mpz_t());
      const std::vector<std::uint8_t> expected = decrypt_block(c.get(), key.primes);
      const Block block = decryptor.decrypt(c.get());
      ASSERT_TRUE(std::equal(block.begin(), block.end(), expected.begin(), expected.end()));
      inside += value.inside ? 1 : 0;
      EXPECT_EQ(decryptor.exact_blocks(), inside) << signed_value.get_str(16);
    }
  }
}

// The steps for every set of units a processor can have (IFMA comes with AVX-512 F and AVX2,
// AVX-512 F with AVX2): the scalar one always, last.
TEST(LaneQuotientsTest, TheStepsAreThoseTheProcessorHas) {
  const auto names = [](const std::vector<QuotientStep>& steps) {
    std::vector<std::string> list;
    list.reserve(steps.size());
    for (const QuotientStep& step : steps) list.emplace_back(step.name);
    return list;
  };
  const std::string ifma = IFMA_QUOTIENT_STEP.name;
  const std::string avx512 = AVX512_QUOTIENT_STEP.name;
  const std::string avx2 = AVX2_QUOTIENT_STEP.name;
  const std::string scalar = SCALAR_QUOTIENT_STEP.name;
  const struct {
    ProcessorUnits units;
    std::vector<std::string> steps;
  } cases[] = {
      {{.ifma = true, .avx512 = true, .avx2 = true}, {ifma, avx512, avx2, scalar}},
      {{.ifma = false, .avx512 = true, .avx2 = true}, {avx512, avx2, scalar}},
      {{.ifma = false, .avx512 = false, .avx2 = true}, {avx2, scalar}},
      {{.ifma = false, .avx512 = false, .avx2 = false}, {scalar}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(quotient_steps_for(c.units)), c.steps);
}

}  // namespace
}  // namespace vandrel
