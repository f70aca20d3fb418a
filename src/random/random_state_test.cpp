#include "random/random_state.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::fatal_message;
using testing::from_mpz;
using testing::to_mpz;

TEST(RandomSourceTest, DrawsStayInsideTheHalfOpenRange) {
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
    EXPECT_EQ(negative, range.low < -1);
    EXPECT_EQ(positive, range.high > 1);
  }
}

TEST(RandomSourceTest, TheSameSeedGivesTheSameDraws) {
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
    differs = differs || a != to_mpz(gen_random_integer(other, low.get(), high.get()));
  }
  EXPECT_TRUE(differs);
}

TEST(RandomSourceTest, AnEmptyOrReversedRangeIsFatal) {
  RandomState random(1);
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
TEST(RandomSourceTest, TheSeedBytesAreALittleEndianInteger) {
  const BigInt bound = from_mpz(mpz_class(1) << 100);
  const struct {
    std::size_t byte;
    std::uint8_t value;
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
      EXPECT_EQ(to_mpz(drawn), expected);
    }
    gmp_randclear(direct);
  }
  EXPECT_EQ(seed_of(0x0102030405060708ULL)[0], 0x08);
  EXPECT_EQ(seed_of(0x0102030405060708ULL)[7], 0x01);
}

TEST(RandomSourceTest, TheSystemGivesAFreshSeedEachTime) {
  Result<SeedBytes> first = read_system_seed();
  Result<SeedBytes> second = read_system_seed();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.value(), second.value());
}

}  // namespace
}  // namespace vandrel
