// The program's only source of randomness: GMP's Mersenne Twister, seeded once per run with 32
// bytes from the operating system's random source (getrandom). Everything a run draws is fixed by
// its seed; tests pass a seed in directly instead.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <functional>

#include "base/big_int.hpp"
#include "base/result.hpp"

namespace vandrel {

inline constexpr std::size_t SEED_SIZE = 32;

// A seed is an unsigned integer of SEED_SIZE bytes, least significant byte first.
using SeedBytes = std::array<std::uint8_t, SEED_SIZE>;

// The seed whose integer value is `value`.
SeedBytes seed_of(std::uint64_t value);

class RandomState {
 public:
  // gmp_randseed receives the seed's integer value, so a seed below 2^64 draws exactly what the
  // same number did when it was a clock second.
  explicit RandomState(const SeedBytes& seed);
  explicit RandomState(std::uint64_t seed) : RandomState(seed_of(seed)) {}
  ~RandomState() { gmp_randclear(state_); }

  // A state that draws exactly what `other` draws next (seeding costs a modular power; this is
  // a copy of the generator's words).
  struct SameAs {};
  RandomState(SameAs, const RandomState& other) { gmp_randinit_set(state_, other.state_); }

  RandomState(const RandomState&) = delete;
  RandomState& operator=(const RandomState&) = delete;
  RandomState(RandomState&&) = delete;
  RandomState& operator=(RandomState&&) = delete;

  // One mpz_urandomm draw: `result` becomes uniform in [0, bound). `result` may be `bound`.
  void draw_below(mpz_ptr result, mpz_srcptr bound) { mpz_urandomm(result, state_, bound); }
  // One mpz_urandomb draw: `result` becomes `bits` uniform bits.
  void draw_bits(mpz_ptr result, mp_bitcnt_t bits) { mpz_urandomb(result, state_, bits); }

 private:
  gmp_randstate_t state_;
};

// Where a command takes its seed from: the system in the program, a fixed value in tests.
using SeedSource = std::function<Result<SeedBytes>()>;

// SEED_SIZE bytes from getrandom(3) with flags 0, retried after EINTR and after a short read.
// Any other failure is returned as its I/O error.
Result<SeedBytes> read_system_seed();

// One uniform draw from low (included) to high (excluded). A range with high <= low takes the
// fatal path.
BigInt gen_random_integer(RandomState& state, mpz_srcptr low, mpz_srcptr high);

}  // namespace vandrel
