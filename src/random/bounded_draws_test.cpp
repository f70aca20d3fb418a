#include "random/bounded_draws.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::from_mpz;

// Batches against one draw_below per value from the same seed, for bounds whose attempts take
// one to four words and fill them wholly or in part; the small bounds reject many attempts (3 in
// 4 ... 1 in 2 for 5, 1 in 4 for 3), so draws that run past their batch are common. Both ways a
// batch is made: from the words the state makes itself, and from GMP's layout of one large draw,
// which a state that calls GMP for its words takes.
TEST(BoundedDrawsTest, DrawExactlyWhatSingleDrawsDo) {
  const mpz_class one = 1;
  const std::vector<mpz_class> bounds = {
      3,
      5,
      511,
      1000,
      (one << 32) + 1,
      (one << 64) - 1,
      (one << 64) + 13,
      (one << 73) - 1,  // the encryption noise
      (one << 96) - 5,
      (one << 128) - 1,
  };
  const auto state = [](std::uint64_t seed, bool own_words) {
    return own_words ? std::make_unique<RandomState>(seed)
                     : std::make_unique<RandomState>(seed, RandomState::GmpCalls{});
  };
  for (const bool own_words : {true, false}) {
    SCOPED_TRACE(own_words ? "the state's own words" : "GMP's layout of a large draw");
    for (const mpz_class& bound_value : bounds) {
      SCOPED_TRACE(bound_value.get_str());
      const BigInt bound = from_mpz(bound_value);
      std::optional<BoundedDraws> batched = BoundedDraws::for_bound(bound.get());
      ASSERT_TRUE(batched.has_value());
      for (const std::uint64_t seed : {1UL, 99UL}) {
        // The single draws always call GMP: the batches are held to GMP's own values.
        RandomState single(seed, RandomState::GmpCalls{});
        const auto batches = state(seed, own_words);
        ASSERT_EQ(batches->makes_own_words(), own_words);
        BigInt expected;
        // Runs of one batch, of a few, and of as many as a chunk of blocks draws: a long run
        // crosses refills of the twister's words, with refused attempts anywhere in it.
        std::vector<UInt128> out;
        for (std::size_t n = 0; n < 600; ++n) {
          out.resize(BoundedDraws::BATCH * std::array<std::size_t, 3>{1, 3, 90}[n % 3]);
          batched->draw(*batches, out);
          for (const UInt128 drawn : out) {
            single.draw_below(expected.get(), bound.get());
            const mpz_class got = (mpz_class(static_cast<unsigned long>(drawn >> 64)) << 64) +
                                  static_cast<unsigned long>(drawn);
            ASSERT_EQ(got, testing::to_mpz(expected)) << "batch " << n;
          }
        }
        // Both states are at the same place afterwards.
        single.draw_below(expected.get(), bound.get());
        BigInt next;
        batches->draw_below(next.get(), bound.get());
        EXPECT_EQ(mpz_cmp(expected.get(), next.get()), 0);
      }
    }
  }
}

TEST(BoundedDrawsTest, DeclinesBoundsItCannotFollow) {
  const mpz_class one = 1;
  for (const mpz_class& bound :
       {mpz_class(0), mpz_class(1), mpz_class(2), mpz_class(4), mpz_class(one << 73),
        mpz_class(one << 128), mpz_class(one << 200), mpz_class((one << 128) + 1)}) {
    EXPECT_FALSE(BoundedDraws::for_bound(from_mpz(bound).get()).has_value()) << bound.get_str();
  }
}

}  // namespace
}  // namespace vandrel
