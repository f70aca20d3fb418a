/*
 * Seeds GMP's Mersenne Twister and draws integers from it. A seed comes from the system or from a
 * plain number, becomes one big integer, and from then on fixes the sequence of draws.
 */
#include "key/random_source.hpp"

#include <sys/random.h>

#include <cerrno>

#include "base/fatal.hpp"

namespace vandrel {

SeedBytes seed_of(std::uint64_t value) {
  SeedBytes seed{};
  for (std::size_t i = 0; i < sizeof value; ++i) {
    seed[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return seed;
}

RandomState::RandomState(const SeedBytes& seed) {
  gmp_randinit_mt(state_);
  BigInt seed_value;
  // The -1 marks the first byte as the least significant, matching the order in which seed_of
  // stores them.
  mpz_import(seed_value.get(), seed.size(), -1, 1, 0, 0, seed.data());
  gmp_randseed(state_, seed_value.get());
}

Result<SeedBytes> read_system_seed() {
  SeedBytes seed{};
  std::size_t filled = 0;
  while (filled < seed.size()) {
    const ssize_t got = ::getrandom(seed.data() + filled, seed.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return IoError::last_os_error();
    }
    // getrandom may deliver fewer bytes than asked, so the loop asks again for the rest.
    filled += static_cast<std::size_t>(got);
  }
  return seed;
}

BigInt gen_random_integer(RandomState& state, mpz_srcptr low, mpz_srcptr high) {
  BigInt width;
  mpz_sub(width.get(), high, low);
  if (mpz_sgn(width.get()) <= 0) {
    fatal("the width of a random range (high - low) must be at least 1; it cannot be below zero");
  }
  // One variable serves as bound, draw and result, which draw_below permits.
  state.draw_below(width.get(), width.get());
  mpz_add(width.get(), width.get(), low);
  return width;
}

}  // namespace vandrel
