#include "random/mersenne_twister.hpp"

#include <emmintrin.h>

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

namespace {

// Four words at a time, in the SSE2 registers that every x86-64 processor has: the same steps as
// twisted() and temper(), lane by lane.
using Words4 = __m128i;

Words4 load4(const std::uint32_t* words) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
}

void store4(std::uint32_t* words, Words4 value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), value);
}

Words4 splat(std::uint32_t word) { return _mm_set1_epi32(static_cast<int>(word)); }

Words4 twisted4(Words4 high_from, Words4 low_from, Words4 middle) {
  const Words4 y = _mm_or_si128(_mm_and_si128(high_from, splat(UPPER_BIT)),
                                _mm_and_si128(low_from, splat(LOWER_BITS)));
  // MATRIX where the low bit of y is set: 0 - (y & 1) is all ones there.
  const Words4 odd = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(y, splat(1)));
  return _mm_xor_si128(_mm_xor_si128(middle, _mm_srli_epi32(y, 1)),
                       _mm_and_si128(odd, splat(MATRIX)));
}

Words4 temper4(Words4 word) {
  word = _mm_xor_si128(word, _mm_srli_epi32(word, 11));
  word = _mm_xor_si128(word, _mm_and_si128(_mm_slli_epi32(word, 7), splat(TEMPER_B)));
  word = _mm_xor_si128(word, _mm_and_si128(_mm_slli_epi32(word, 15), splat(TEMPER_C)));
  return _mm_xor_si128(word, _mm_srli_epi32(word, 18));
}

}  // namespace

void MersenneTwister::twist() {
  constexpr std::size_t N = STATE_WORDS;
  constexpr std::size_t LANES = 4;
  std::uint32_t* const x = state_.data();
  // x[k] from x[k], x[k + 1] and x[k + SHIFT], in place: four lanes read x[k .. k + 4] before
  // they write x[k .. k + 3], and a middle term below k is one written at least N - SHIFT words
  // before, so the lanes see exactly what one word at a time would.
  std::size_t k = 0;
  for (; k + LANES <= N - SHIFT; k += LANES) {
    store4(x + k, twisted4(load4(x + k), load4(x + k + 1), load4(x + k + SHIFT)));
  }
  for (; k < N - SHIFT; ++k) x[k] = twisted(x[k], x[k + 1], x[k + SHIFT]);
  static_assert((N - 1 - (N - SHIFT)) % LANES == 0, "the second part is whole fours");
  for (; k + LANES <= N - 1; k += LANES) {
    store4(x + k, twisted4(load4(x + k), load4(x + k + 1), load4(x + (k - (N - SHIFT)))));
  }
  x[N - 1] = twisted(x[N - 1], x[0], x[SHIFT - 1]);
  temper_all();
}

void MersenneTwister::temper_all() {
  static_assert(STATE_WORDS % 4 == 0);
  for (std::size_t i = 0; i < STATE_WORDS; i += 4) {
    store4(output_.data() + i, temper4(load4(state_.data() + i)));
  }
  index_ = 0;
}

}  // namespace vandrel
