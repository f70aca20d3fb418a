// The program's only source of randomness: GMP's Mersenne Twister, seeded once per run with the
// wall clock in whole seconds. Everything a run draws is therefore fixed by the second in which it
// read the clock; tests pass a seed in directly instead.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <ctime>

#include "base/big_int.hpp"

namespace vandrel {

class RandomState {
 public:
  explicit RandomState(std::uint64_t seed);
  ~RandomState() { gmp_randclear(state_); }

  RandomState(const RandomState&) = delete;
  RandomState& operator=(const RandomState&) = delete;
  RandomState(RandomState&&) = delete;
  RandomState& operator=(RandomState&&) = delete;

  // One mpz_urandomm draw: `result` becomes uniform in [0, bound). `result` may be `bound`.
  void draw_below(mpz_ptr result, mpz_srcptr bound) { mpz_urandomm(result, state_, bound); }

 private:
  gmp_randstate_t state_;
};

using ClockReader = timespec (*)();

timespec read_realtime_clock();

// Whole seconds from the UNIX epoch to `now`; a clock before the epoch takes the fatal path.
std::uint64_t seconds_since_epoch(const timespec& now);

// The seed of a run: the whole seconds of the clock's current reading.
std::uint64_t clock_seed(ClockReader clock = read_realtime_clock);

// One uniform draw from low (included) to high (excluded). A range with high <= low takes the
// fatal path.
BigInt gen_random_integer(RandomState& state, mpz_srcptr low, mpz_srcptr high);

}  // namespace vandrel
