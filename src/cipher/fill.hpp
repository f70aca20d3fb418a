// The fill that closes every plaintext: the last block holds the remaining 0 to 7 bytes, the
// marker 0x80 and zero bytes up to 8, so a plaintext whose length is a multiple of 8 (0 included)
// ends with the block 80 00 00 00 00 00 00 00.
#pragma once

#include <cstddef>
#include <optional>

#include "base/io_error.hpp"
#include "cipher/block.hpp"

namespace vandrel {

// Turns `block`, whose first `length` (< 8) bytes are plaintext, into the fill block.
void apply_fill(Block& block, std::size_t length);

// How many bytes of a last block are plaintext: those before its last non-zero byte, where that
// byte is the marker 0x80. None where the block has no marker (all zero, or its last non-zero
// byte is something else): it is then no fill block. For every block apply_fill makes, this
// undoes it exactly.
std::optional<std::size_t> unfilled_length(const Block& block);

// What decrypt returns for a ciphertext whose last block is no fill block, or that holds no
// record: it was cut short after a whole record, or made with another key.
IoError no_fill_block_error();

}  // namespace vandrel
