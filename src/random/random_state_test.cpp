/*
 * Checks the generator three ways: by the bounds of its draws, by what its seed decides, and by
 * comparing its output with GMP's own Mersenne Twister. In the comparisons both generators start
 * from one integer and are then asked for the same draws in the same order. Because each draw
 * moves the state on, a draw that used a different number of words would also upset the draws
 * after it, so the calls on both sides must stay paired.
 */
#include "random/random_state.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::fatal_message;
using testing::from_mpz;
using testing::to_mpz;

// The ranges are a single value (only 5 can come out), a wide positive one, one of width 2^73 - 1
// on both sides of zero, and one that is wholly negative, where 0 is the excluded end.
TEST(RandomStateTest, DrawsStayInsideTheHalfOpenRange) {
  RandomState random(7);
  const struct {
    mpz_class low;
    mpz_class high;
  } ranges[] = {
      {mpz_class(5), mpz_class(6)},
      {mpz_class(1) << 210, mpz_class(1) << 211},
      {1 - (mpz_class(1) << 72), mpz_class(1) << 72},
      {mpz_class(-3), mpz_class(0)},
  };
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.low.get_str());
    const BigInt low = from_mpz(range.low);
    const BigInt high = from_mpz(range.high);
    bool negative = false;
    bool positive = false;
    for (int i = 0; i < 2000; ++i) {
      const mpz_class x = to_mpz(gen_random_integer(random, low.get(), high.get()));
      ASSERT_GE(x, range.low);
      ASSERT_LT(x, range.high);
      negative = negative || x < 0;
      positive = positive || x > 0;
    }
    // For the range around zero, 2000 draws all of one sign have a negligible chance, so a missing
    // sign means that part of the range is not reached.
    EXPECT_EQ(negative, range.low < -1);
    EXPECT_EQ(positive, range.high > 1);
  }
}

TEST(RandomStateTest, TheSameSeedGivesTheSameDraws) {
  RandomState first(1765929600);
  RandomState second(1765929600);
  RandomState other(1765929601);
  const BigInt low(0);
  BigInt high;
  mpz_setbit(high.get(), 100);
  bool differs = false;
  for (int i = 0; i < 20; ++i) {
    const mpz_class a = to_mpz(gen_random_integer(first, low.get(), high.get()));
    EXPECT_EQ(a, to_mpz(gen_random_integer(second, low.get(), high.get())));
    // Once one draw has differed, the short circuit stops drawing from `other`; only `first` and
    // `second` must stay in step.
    differs = differs || a != to_mpz(gen_random_integer(other, low.get(), high.get()));
  }
  EXPECT_TRUE(differs);
}

TEST(RandomStateTest, AnEmptyOrReversedRangeIsFatal) {
  RandomState random(1);
  // With low = 5, high = 5 makes the range empty and high = 4 reverses it; both must end with the
  // same message.
  for (const long high : {5L, 4L}) {
    const BigInt low(5);
    const BigInt top = from_mpz(mpz_class(high));
    const std::string message =
        fatal_message([&] { static_cast<void>(gen_random_integer(random, low.get(), top.get())); });
    EXPECT_TRUE(message.ends_with("cannot be below zero")) << message;
  }
}

// The seed's bytes are an unsigned integer, least significant first: compared with GMP seeded
// directly by the integer they stand for.
TEST(RandomStateTest, TheSeedBytesAreALittleEndianInteger) {
  const BigInt bound = from_mpz(mpz_class(1) << 100);
  const struct {
    std::size_t byte;
    std::uint8_t value;
    // Byte i weighs 2^(8i): 3 in byte 20 is 3 * 2^160, and 0x80 in byte 31 is 2^(248 + 7) = 2^255,
    // the top bit of the seed.
    mpz_class integer;
  } cases[] = {
      {0, 7, mpz_class(7)},
      {1, 1, mpz_class(256)},
      {20, 3, mpz_class(3) << 160},
      {31, 0x80, mpz_class(1) << 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte);
    SeedBytes seed{};
    seed[c.byte] = c.value;
    RandomState ours(seed);
    gmp_randstate_t direct;
    gmp_randinit_mt(direct);
    gmp_randseed(direct, c.integer.get_mpz_t());
    mpz_class expected;
    BigInt drawn;
    for (int i = 0; i < 5; ++i) {
      mpz_urandomm(expected.get_mpz_t(), direct, bound.get());
      ours.draw_below(drawn.get(), bound.get());
      // A failed EXPECT lets the loop go on to gmp_randclear, which must run to free the C state;
      // an ASSERT would return before it.
      EXPECT_EQ(to_mpz(drawn), expected);
    }
    gmp_randclear(direct);
  }
  EXPECT_EQ(seed_of(0x0102030405060708ULL)[0], 0x08);
  EXPECT_EQ(seed_of(0x0102030405060708ULL)[7], 0x01);
}

TEST(RandomStateTest, TheSystemGivesAFreshSeedEachTime) {
  Result<SeedBytes> first = read_system_seed();
  Result<SeedBytes> second = read_system_seed();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  // Two independent 32-byte seeds agree with a chance of 2^-256, so equality means the bytes were
  // not fresh.
  EXPECT_NE(first.value(), second.value());
}

// A RandomState against GMP's own generator seeded alike: every draw the same, over many seeds,
// for draws of every length (each ending its last word at another bit), and for bounds of each
// kind, across many refills of the 624 words of state.
TEST(RandomStateTest, DrawsAreWordForWordThoseOfGmp) {
  mpz_class big_seed(1);
  big_seed <<= 255;
  big_seed -= 19;
  // The seeds include zero, both sides of the 64-bit limit, and 2^255 - 19, which needs all 32
  // bytes.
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
    // Order -1 with one-byte words gives the least significant byte first. mpz_export writes only
    // the bytes the value has, and none for zero, so the rest of `bytes` must already be zero.
    mpz_export(bytes.data(), nullptr, -1, 1, 0, 0, seed.get_mpz_t());
    RandomState ours(bytes);
    ASSERT_TRUE(ours.makes_own_words());
    gmp_randclass gmp(gmp_randinit_mt);
    gmp.seed(seed);
    BigInt drawn;
    for (unsigned round = 0; round < 3000; ++round) {
      // Lengths run from 0 to 299 bits, ten times over, so the empty draw is covered too.
      const unsigned bits = round % 300;
      ours.draw_bits(drawn.get(), bits);
      ASSERT_EQ(testing::to_mpz(drawn), gmp.get_z_bits(bits)) << round;
      // The kinds alternate by round: round 3 takes the noise width, round 4 gives 2^4 + 4 = 20,
      // and round 5 gives 6 * 2^5 = 192. Round 17 gives 1 * 2^17, an exact power of two. No bound
      // is ever zero.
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
        // The batch must equal eight single GMP draws in order, which also leaves both generators
        // at the same place for the next round.
        for (const UInt128 value : batch) {
          ASSERT_EQ(value, low_128_bits(mpz_class(gmp.get_z_range(bound)).get_mpz_t())) << round;
        }
      }
    }
  }
}

// Bounds just above a power of two: about half of all attempts are refused, so many draws take
// several.
TEST(RandomStateTest, RefusedAttemptsAreThoseOfGmp) {
  RandomState ours(99);
  gmp_randclass gmp(gmp_randinit_mt);
  gmp.seed(99);
  BigInt drawn;
  for (const unsigned bits : {2U, 5U, 64U, 65U, 127U, 211U}) {
    // For bits = 5 the bound is 17, so of the 32 five-bit candidates the 15 from 17 to 31 are
    // refused. For bits = 2 the bound is 3 and only one in four is.
    const mpz_class bound = (mpz_class(1) << (bits - 1)) + 1;
    for (int i = 0; i < 5000; ++i) {
      ours.draw_below(drawn.get(), testing::from_mpz(bound).get());
      ASSERT_EQ(testing::to_mpz(drawn), gmp.get_z_range(bound)) << bits << ", draw " << i;
    }
  }
}

}  // namespace
}  // namespace vandrel
