// The 32-bit words of GMP's Mersenne Twister (MT19937), made here instead of through a call into
// GMP per draw: the draws of encrypt take a few words each, and GMP's calls cost several times the
// words themselves.
//
// The twister's output is its state words, tempered by an invertible map; any 624 consecutive
// outputs, untempered, are 624 consecutive state words, and the recurrence x[k + 624] =
// x[k + 397] ^ twist(x[k], x[k + 1]) makes every later word from them. So a generator that
// continues a GMP state takes the next 624 words from GMP and goes on from there alone, word for
// word what GMP would have given.
#pragma once

#include <gmp.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace vandrel {

class MersenneTwister {
 public:
  static constexpr std::size_t STATE_WORDS = 624;

  // The generator that gives the words `state` would give next. `state` must be GMP's Mersenne
  // Twister (gmp_randinit_mt); it moves on by STATE_WORDS words.
  static MersenneTwister continuing(gmp_randstate_t state);

  std::uint32_t next() {
    if (index_ == STATE_WORDS) twist();
    return temper(state_[index_++]);
  }

  static std::uint32_t temper(std::uint32_t word);
  static std::uint32_t untemper(std::uint32_t word);

 private:
  MersenneTwister() = default;
  // The next STATE_WORDS state words, in place.
  void twist();

  std::array<std::uint32_t, STATE_WORDS> state_{};
  std::size_t index_ = 0;
};

}  // namespace vandrel
