// The fill that closes every plaintext: the last block holds the remaining 0 to 7 bytes, the
// marker 0x80 and zero bytes up to 8, so a plaintext whose length is a multiple of 8 (0 included)
// ends with the block 80 00 00 00 00 00 00 00.
#pragma once

#include <cstddef>

#include "cipher/block.hpp"

namespace vandrel {

// Turns `block`, whose first `length` (< 8) bytes are plaintext, into the fill block.
void apply_fill(Block& block, std::size_t length);

// How many bytes of the last block are plaintext: its trailing zero bytes are dropped, then one
// 0x80 if it has become the last byte. For every block apply_fill makes, this undoes it exactly.
std::size_t unfilled_length(const Block& block);

}  // namespace vandrel
