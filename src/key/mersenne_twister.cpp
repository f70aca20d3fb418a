#include "key/mersenne_twister.hpp"

#include "base/big_int.hpp"

namespace vandrel {
namespace {

constexpr std::size_t SHIFT = 397;  // the recurrence's middle term
constexpr std::uint32_t MATRIX = 0x9908B0DF;
constexpr std::uint32_t UPPER_BIT = 0x80000000;
constexpr std::uint32_t LOWER_BITS = 0x7FFFFFFF;
// The masks of temper().
constexpr std::uint32_t TEMPER_B = 0x9D2C5680;
constexpr std::uint32_t TEMPER_C = 0xEFC60000;

// x such that x ^ ((x << shift) & mask) == y: each round makes `shift` more low bits right.
std::uint32_t undo_left(std::uint32_t y, unsigned shift, std::uint32_t mask) {
  std::uint32_t x = y;
  for (unsigned known = 0; known < 32; known += shift) x = y ^ ((x << shift) & mask);
  return x;
}

// x such that x ^ (x >> shift) == y.
std::uint32_t undo_right(std::uint32_t y, unsigned shift) {
  std::uint32_t x = y;
  for (unsigned known = 0; known < 32; known += shift) x = y ^ (x >> shift);
  return x;
}

std::uint32_t twisted(std::uint32_t high_from, std::uint32_t low_from, std::uint32_t middle) {
  const std::uint32_t y = (high_from & UPPER_BIT) | (low_from & LOWER_BITS);
  return middle ^ (y >> 1) ^ (MATRIX & (0U - (y & 1)));
}

}  // namespace

std::uint32_t MersenneTwister::untemper(std::uint32_t word) {
  word = undo_right(word, 18);
  word = undo_left(word, 15, TEMPER_C);
  word = undo_left(word, 7, TEMPER_B);
  return undo_right(word, 11);
}

MersenneTwister MersenneTwister::continuing(gmp_randstate_t state) {
  // GMP fills a draw of 32 * n bits from n words, the first in the lowest bits.
  BigInt words;
  mpz_urandomb(words.get(), state, STATE_WORDS * 32);
  MersenneTwister twister;
  for (std::size_t i = 0; i < STATE_WORDS; ++i) {
    const mp_limb_t limb = mpz_getlimbn(words.get(), static_cast<mp_size_t>(i / 2));
    twister.state_[i] = untemper(static_cast<std::uint32_t>(limb >> (32 * (i % 2))));
  }
  twister.temper_all();
  return twister;
}

void MersenneTwister::twist() {
  constexpr std::size_t N = STATE_WORDS;
  std::size_t k = 0;
  for (; k < N - SHIFT; ++k) state_[k] = twisted(state_[k], state_[k + 1], state_[k + SHIFT]);
  for (; k < N - 1; ++k) state_[k] = twisted(state_[k], state_[k + 1], state_[k + SHIFT - N]);
  state_[N - 1] = twisted(state_[N - 1], state_[0], state_[SHIFT - 1]);
  temper_all();
}

void MersenneTwister::temper_all() {
  for (std::size_t i = 0; i < STATE_WORDS; ++i) output_[i] = temper(state_[i]);
  index_ = 0;
}

}  // namespace vandrel
