#include "key/random_source.hpp"

#include <cstdio>
#include <string>

#include "base/fatal.hpp"

namespace vandrel {

RandomState::RandomState(std::uint64_t seed) {
  static_assert(sizeof(unsigned long) == sizeof seed);
  gmp_randinit_mt(state_);
  const BigInt seed_value(static_cast<unsigned long>(seed));
  gmp_randseed(state_, seed_value.get());
}

timespec read_realtime_clock() {
  timespec now{};
  expect(clock_gettime(CLOCK_REALTIME, &now) == 0, "the real-time clock could not be read");
  return now;
}

std::uint64_t seconds_since_epoch(const timespec& now) {
  if (now.tv_sec < 0) {
    // tv_nsec is always in [0, 1e9), so the clock lies -(tv_sec + tv_nsec / 1e9) before.
    const auto whole = static_cast<unsigned long long>(-(now.tv_sec + 1));
    const long fraction = 1'000'000'000L - now.tv_nsec;
    const unsigned long long seconds = fraction == 1'000'000'000L ? whole + 1 : whole;
    char amount[64];
    std::snprintf(amount, sizeof amount, "%llu.%09lds", seconds,
                  fraction == 1'000'000'000L ? 0L : fraction);
    fatal(std::string("Duration since UNIX_EPOCH failed: the clock is ") + amount +
          " before the epoch");
  }
  return static_cast<std::uint64_t>(now.tv_sec);
}

std::uint64_t clock_seed(ClockReader clock) { return seconds_since_epoch(clock()); }

BigInt gen_random_integer(RandomState& state, mpz_srcptr low, mpz_srcptr high) {
  BigInt width;
  mpz_sub(width.get(), high, low);
  if (mpz_sgn(width.get()) <= 0) {
    fatal("the width of a random range (high - low) must be at least 1; it cannot be below zero");
  }
  state.draw_below(width.get(), width.get());
  mpz_add(width.get(), width.get(), low);
  return width;
}

}  // namespace vandrel
