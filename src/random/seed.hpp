// The seed of a run's generator: 32 bytes from the operating system's random source in the
// program, a fixed value in tests. Kept apart from the generator, so that what only passes a seed
// along (the commands' signatures) does not reach the generator's headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/result.hpp"

namespace vandrel {

inline constexpr std::size_t SEED_SIZE = 32;

// A seed is an unsigned integer of SEED_SIZE bytes, least significant byte first.
using SeedBytes = std::array<std::uint8_t, SEED_SIZE>;

// The seed whose integer value is `value`.
SeedBytes seed_of(std::uint64_t value);

// Where a command takes its seed from: the system in the program, a fixed value in tests.
using SeedSource = std::function<Result<SeedBytes>()>;

// SEED_SIZE bytes from getrandom(3) with flags 0, retried after EINTR and after a short read.
// Any other failure is returned as its I/O error.
Result<SeedBytes> read_system_seed();

}  // namespace vandrel
