// The plaintext unit of the cipher, and how each of its bytes is hidden.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "key/key.hpp"

namespace vandrel {

inline constexpr std::size_t BLOCK_SIZE = 8;
static_assert(BLOCK_SIZE == PRIME_COUNT, "one byte of a block per prime of the key");

using Block = std::array<std::uint8_t, BLOCK_SIZE>;

// The byte that follows the plaintext in the last block; zero bytes fill the rest of it.
inline constexpr std::uint8_t FILL_MARKER = 0x80;

// Byte b of a block is hidden as v = noise * 2^BYTE_BITS + b, the noise drawn uniformly from
// [1 - 2^NOISE_BITS, 2^NOISE_BITS): |v| < 2^SLOT_BITS, the slot width that key files declare.
inline constexpr unsigned BYTE_BITS = 8;
inline constexpr unsigned NOISE_BITS = 72;
static_assert(NOISE_BITS + BYTE_BITS == SLOT_BITS, "the hidden value fills the key's slot");

}  // namespace vandrel
