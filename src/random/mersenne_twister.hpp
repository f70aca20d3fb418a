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
#include <span>

namespace vandrel {

class MersenneTwister {
 public:
  static constexpr std::size_t STATE_WORDS = 624;

  // The generator that gives the words `state` would give next. `state` must be GMP's Mersenne
  // Twister (gmp_randinit_mt); it moves on by STATE_WORDS words.
  static MersenneTwister continuing(gmp_randstate_t state);

  std::uint32_t next() {
    if (index_ == STATE_WORDS) twist();
    return output_[index_++];
  }

  // The next `count` words (at most STATE_WORDS), where they lie one after the other in what
  // has been made; none where they do not (then next() gives them).
  const std::uint32_t* take(std::size_t count) {
    if (STATE_WORDS - index_ < count) return nullptr;
    const std::uint32_t* words = output_.data() + index_;
    index_ += count;
    return words;
  }

  // The words made and not yet taken, in order (none once all are taken: next() makes more), and
  // taking the first `count` of them.
  std::span<const std::uint32_t> ready() const { return std::span(output_).subspan(index_); }
  void skip(std::size_t count) { index_ += count; }

  static std::uint32_t temper(std::uint32_t word) {
    word ^= word >> 11;
    word ^= (word << 7) & 0x9D2C5680;
    word ^= (word << 15) & 0xEFC60000;
    word ^= word >> 18;
    return word;
  }
  static std::uint32_t untemper(std::uint32_t word);

 private:
  MersenneTwister() = default;
  // The next STATE_WORDS state words, in place, and their output, tempered in one loop (which the
  // compiler can run on vectors).
  void twist();
  void temper_all();

  std::array<std::uint32_t, STATE_WORDS> state_{};
  std::array<std::uint32_t, STATE_WORDS> output_{};
  std::size_t index_ = 0;
};

}  // namespace vandrel
