#include "stream/plaintext_blocks.hpp"

#include "cipher/fill.hpp"

namespace vandrel {

Result<std::size_t> PlaintextBlocks::next(Block& block) {
  std::size_t length = BLOCK_SIZE;
  if (!remaining_) {
    Result<std::size_t> read = source_.read_up_to(block);
    if (!read.ok()) return read.error();
    length = read.value();
  } else {
    length = *remaining_ < BLOCK_SIZE ? static_cast<std::size_t>(*remaining_) : BLOCK_SIZE;
    if (Result<void> read = source_.read_exact(std::span(block).first(length)); !read.ok()) {
      return read.error();
    }
    *remaining_ -= length;
  }
  if (length < BLOCK_SIZE) apply_fill(block, length);
  return length;
}

}  // namespace vandrel
