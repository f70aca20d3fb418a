/*
 * Checks the random source by its observable behaviour: draws stay in their range, equal seeds
 * give equal sequences, and a range without any value is fatal. Fixed seeds keep the results the
 * same from run to run.
 */
#include "key/random_source.hpp"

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
  // The range from 5 to 6 has width 1, so each draw must be 5. The range from -3 to 0 can give
  // only -3, -2 and -1, which shows that the upper end is excluded.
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
    // The flags show that draws reach both sides of zero where the range does. With 2000 draws,
    // missing a whole side of the range around zero is practically impossible.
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
    // Once a difference is found, the short circuit stops drawing from the third generator. That
    // is harmless, as one difference is enough.
    differs = differs || a != to_mpz(gen_random_integer(other, low.get(), high.get()));
  }
  EXPECT_TRUE(differs);
}

TEST(RandomSourceTest, AnEmptyOrReversedRangeIsFatal) {
  RandomState random(1);
  // With low at 5, these give the widths 0 and -1: the empty range and the reversed one.
  for (const long high : {5L, 4L}) {
    const BigInt low(5);
    const BigInt top = from_mpz(mpz_class(high));
    const std::string message =
        fatal_message([&] { static_cast<void>(gen_random_integer(random, low.get(), top.get())); });
    EXPECT_TRUE(message.ends_with("cannot be below zero")) << message;
  }
}

TEST(RandomSourceTest, TheSeedIsTheClockInWholeSeconds) {
  EXPECT_EQ(clock_seed([] { return timespec{1765929600, 999999999}; }), 1765929600U);
  EXPECT_EQ(clock_seed([] { return timespec{0, 5}; }), 0U);
  // In a timespec before the epoch the seconds are negative but the nanoseconds still count
  // forward. So -5 s with 250000000 ns is -4.75 s, a distance of 4.75 s from the epoch.
  const struct {
    timespec clock;
    const char* amount;
  } before_epoch[] = {
      {{-5, 0}, "5.000000000s"},
      {{-5, 250000000}, "4.750000000s"},
      {{-1, 999999999}, "0.000000001s"},
  };
  for (const auto& c : before_epoch) {
    SCOPED_TRACE(c.amount);
    const std::string message = fatal_message([&] { seconds_since_epoch(c.clock); });
    EXPECT_NE(message.find("Duration since UNIX_EPOCH failed"), std::string::npos) << message;
    EXPECT_NE(message.find(c.amount), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace vandrel
