#include "random/mersenne_twister.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include "random/random_state.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

TEST(MersenneTwisterTest, UntemperUndoesTemper) {
  for (std::uint64_t i = 0; i < 200000; ++i) {
    const auto word = static_cast<std::uint32_t>(i * 0x9E3779B97F4A7C15ULL >> 32);
    ASSERT_EQ(MersenneTwister::untemper(MersenneTwister::temper(word)), word) << word;
    ASSERT_EQ(MersenneTwister::temper(MersenneTwister::untemper(word)), word) << word;
  }
}

// A RandomState against GMP's own generator seeded alike: every draw the same, over many seeds,
// for draws of every length (each ending its last word at another bit), and for bounds of each
// kind, across many refills of the 624 words of state.
TEST(MersenneTwisterTest, DrawsAreWordForWordThoseOfGmp) {
  mpz_class big_seed(1);
  big_seed <<= 255;
  big_seed -= 19;
  const std::vector<mpz_class> seeds{0,
                                     1,
                                     2026,
                                     1765929600,
                                     mpz_class("18446744073709551615"),
                                     mpz_class("18446744073709551616"),
                                     big_seed};
  const mpz_class noise_width = (mpz_class(1) << 73) - 1;
  for (const mpz_class& seed : seeds) {
    SCOPED_TRACE(seed.get_str());
    SeedBytes bytes{};
    mpz_export(bytes.data(), nullptr, -1, 1, 0, 0, seed.get_mpz_t());
    RandomState ours(bytes);
    ASSERT_TRUE(ours.makes_own_words());
    gmp_randclass gmp(gmp_randinit_mt);
    gmp.seed(seed);
    BigInt drawn;
    for (unsigned round = 0; round < 3000; ++round) {
      const unsigned bits = round % 300;
      ours.draw_bits(drawn.get(), bits);
      ASSERT_EQ(testing::to_mpz(drawn), gmp.get_z_bits(bits)) << round;
      const mpz_class bound = round % 3 == 0   ? noise_width
                              : round % 3 == 1 ? mpz_class((mpz_class(1) << bits) + round)
                                               : mpz_class(mpz_class(round % 17 + 1) << bits);
      ours.draw_below(drawn.get(), testing::from_mpz(bound).get());
      ASSERT_EQ(testing::to_mpz(drawn), gmp.get_z_range(bound)) << round;
      if (bound == noise_width) {
        // One draw of the noise, then a batch of them (its words now and then run across the
        // end of the twister's 624).
        const UInt128 width = low_128_bits(noise_width.get_mpz_t());
        ASSERT_EQ(ours.draw_below(width, 73),
                  low_128_bits(mpz_class(gmp.get_z_range(bound)).get_mpz_t()))
            << round;
        std::array<UInt128, 8> batch{};
        ours.draw_below(width, 73, batch);
        for (const UInt128 value : batch) {
          ASSERT_EQ(value, low_128_bits(mpz_class(gmp.get_z_range(bound)).get_mpz_t())) << round;
        }
      }
    }
  }
}

// Bounds just above a power of two: about half of all attempts are refused, so many draws take
// several.
TEST(MersenneTwisterTest, RefusedAttemptsAreThoseOfGmp) {
  RandomState ours(99);
  gmp_randclass gmp(gmp_randinit_mt);
  gmp.seed(99);
  BigInt drawn;
  for (const unsigned bits : {2U, 5U, 64U, 65U, 127U, 211U}) {
    const mpz_class bound = (mpz_class(1) << (bits - 1)) + 1;
    for (int i = 0; i < 5000; ++i) {
      ours.draw_below(drawn.get(), testing::from_mpz(bound).get());
      ASSERT_EQ(testing::to_mpz(drawn), gmp.get_z_range(bound)) << bits << ", draw " << i;
    }
  }
}

}  // namespace
}  // namespace vandrel
