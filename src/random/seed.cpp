/*
 * Makes seeds in two ways, from a fixed integer or from the kernel's random source.
 */
#include "random/seed.hpp"

#include <sys/random.h>

#include <cerrno>

namespace vandrel {

SeedBytes seed_of(std::uint64_t value) {
  SeedBytes seed{};
  for (std::size_t i = 0; i < sizeof value; ++i) {
    // For 256, seed[1] becomes 1; bytes 8 to 31 stay zero.
    seed[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return seed;
}

Result<SeedBytes> read_system_seed() {
  SeedBytes seed{};
  std::size_t filled = 0;
  while (filled < seed.size()) {
    const ssize_t got = ::getrandom(seed.data() + filled, seed.size() - filled, 0);
    if (got < 0) {
      // `filled` has not moved, so the retry asks for the same remaining bytes.
      if (errno == EINTR) continue;
      return IoError::last_os_error();
    }
    filled += static_cast<std::size_t>(got);
  }
  return seed;
}

}  // namespace vandrel
