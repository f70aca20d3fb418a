// The program's only source of randomness: GMP's Mersenne Twister, seeded once per run with 32
// bytes from the operating system's random source (getrandom). Everything a run draws is fixed by
// its seed; tests pass a seed in directly instead. After seeding, the twister's words are made
// here (mersenne_twister.hpp) and draws are built from them as GMP builds them, so that a draw
// costs no call into GMP; what is drawn is the same, word for word.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/big_int.hpp"
#include "base/int128.hpp"
#include "base/result.hpp"
#include "random/mersenne_twister.hpp"
#include "random/seed.hpp"

namespace vandrel {

// The layout of GMP's draws, which the words made here follow: the twister's words are 32 bits,
// and mpz_urandomm gives up after this many attempts in a row at or above the bound (then takes
// the last one less the bound).
inline constexpr unsigned WORD_BITS = 32;
inline constexpr int MAX_ATTEMPTS = 80;

class RandomState {
 public:
  // gmp_randseed receives the seed's integer value, so a seed below 2^64 draws exactly what the
  // same number did when it was a clock second.
  explicit RandomState(const SeedBytes& seed);
  explicit RandomState(std::uint64_t seed) : RandomState(seed_of(seed)) {}
  ~RandomState() { gmp_randclear(state_); }

  // A state whose every draw is a call into GMP: what a state falls back to where the words
  // made here turned out to differ from GMP's. Tests and the check of the batched draws reach
  // that path through it on any GMP.
  struct GmpCalls {};
  RandomState(const SeedBytes& seed, GmpCalls always);
  RandomState(std::uint64_t seed, GmpCalls always) : RandomState(seed_of(seed), always) {}

  // A state that draws exactly what `other` draws next (seeding costs a modular power; this is
  // a copy of the generator's words).
  struct SameAs {};
  RandomState(SameAs, const RandomState& other);

  RandomState(const RandomState&) = delete;
  RandomState& operator=(const RandomState&) = delete;
  RandomState(RandomState&&) = delete;
  RandomState& operator=(RandomState&&) = delete;

  // One mpz_urandomm draw: `result` becomes uniform in [0, bound). `result` may be `bound`.
  void draw_below(mpz_ptr result, mpz_srcptr bound);
  // One mpz_urandomb draw: `result` becomes `bits` uniform bits.
  void draw_bits(mpz_ptr result, mp_bitcnt_t bits);

  // Whether the words are made here rather than by calls into GMP: the draws are the same, only
  // faster. False only where this GMP's generator turned out to differ from what is made here.
  bool makes_own_words() const { return twister_.has_value(); }
  // What draw_below gives for the bound n = `bound` (n >= 3, n below 2^128 and no power of two),
  // where `bits` is its length; only where makes_own_words().
  // `attempts`: how many were refused before.
  UInt128 draw_below(UInt128 bound, unsigned bits, int attempts = 0);
  // As many such draws, one after the other.
  void draw_below(UInt128 bound, unsigned bits, std::span<UInt128> out);

 private:
  // A state that makes its words here without asking whether they are GMP's: for the check.
  struct OwnWords {};
  RandomState(const SeedBytes& seed, OwnWords unchecked);
  // gmp_randinit_mt and gmp_randseed with the seed's integer value.
  void seed_twister(const SeedBytes& seed);
  // Whether draws made from the words made here are those of GMP's own calls, asked once.
  static bool own_words_agree_with_gmp();

  // The next `bits` bits as GMP's generator lays them out: one 32-bit word after the other from
  // the lowest limb up, the last word cut to the bits that remain; `limbs` holds them whole.
  void fill_bits(std::span<mp_limb_t> limbs, mp_bitcnt_t bits);
  // One attempt of `bits` bits (at most 128), as fill_bits lays them out.
  UInt128 attempt_of(unsigned bits);

  gmp_randstate_t state_;
  std::optional<MersenneTwister> twister_;  // the words, where made here
  BigInt attempt_;                          // a draw under way
};

// One uniform draw from low (included) to high (excluded). A range with high <= low takes the
// fatal path.
BigInt gen_random_integer(RandomState& state, mpz_srcptr low, mpz_srcptr high);

}  // namespace vandrel
