// The plaintext unit of the cipher: 8 bytes, one hidden modulo each prime of the key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "key/key.hpp"

namespace vandrel {

inline constexpr std::size_t BLOCK_SIZE = 8;
static_assert(BLOCK_SIZE == PRIME_COUNT);

using Block = std::array<std::uint8_t, BLOCK_SIZE>;

// The byte that follows the plaintext in the last block; zero bytes fill the rest of it.
inline constexpr std::uint8_t FILL_MARKER = 0x80;

}  // namespace vandrel
