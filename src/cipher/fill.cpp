/*
 * Writes the marker and zeros that close a plaintext, and finds the marker again from the end.
 */
#include "cipher/fill.hpp"

#include <algorithm>

namespace vandrel {

void apply_fill(Block& block, std::size_t length) {
  block[length] = FILL_MARKER;
  // At length 7 this range is empty.
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(length) + 1, block.end(), 0);
}

std::optional<std::size_t> unfilled_length(const Block& block) {
  std::size_t length = block.size();
  while (length > 0 && block[length - 1] == 0) --length;
  // For 41 80 80 and five zeros, length stops at 3, so 2 is returned.
  if (length == 0 || block[length - 1] != FILL_MARKER) return std::nullopt;
  return length - 1;
}

IoError no_fill_block_error() {
  return IoError(ErrorKind::InvalidData,
                 "no fill block at the end: the ciphertext is cut short or was made with another "
                 "key");
}

}  // namespace vandrel
