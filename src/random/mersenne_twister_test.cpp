/*
 * Checks that tempering and untempering undo each other in both orders, over 200000 words.
 */
#include "random/mersenne_twister.hpp"

#include <gmp.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

TEST(MersenneTwisterTest, UntemperUndoesTemper) {
  for (std::uint64_t i = 0; i < 200000; ++i) {
    // The product wraps at 64 bits and its upper half becomes the word.
    const auto word = static_cast<std::uint32_t>(i * 0x9E3779B97F4A7C15ULL >> 32);
    ASSERT_EQ(MersenneTwister::untemper(MersenneTwister::temper(word)), word) << word;
    ASSERT_EQ(MersenneTwister::temper(MersenneTwister::untemper(word)), word) << word;
  }
}

}  // namespace
}  // namespace vandrel
