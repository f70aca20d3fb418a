/*
 * Reads plaintext straight into the caller's blocks and closes it with a fill block, counting down
 * the known size if there is one.
 */
#include "stream/plaintext_blocks.hpp"

#include "cipher/fill.hpp"

namespace vandrel {

Result<PlaintextBlocks::Read> PlaintextBlocks::next(std::span<Block> blocks) {
  static_assert(sizeof(Block) == BLOCK_SIZE, "blocks lie one after the other, byte by byte");
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(blocks.data()),
                                      blocks.size() * BLOCK_SIZE);
  std::size_t length = bytes.size();
  if (!remaining_) {
    Result<std::size_t> read = source_.read_up_to(bytes);
    if (!read.ok()) return read.error();
    length = read.value();
  } else {
    if (*remaining_ < length) length = static_cast<std::size_t>(*remaining_);
    if (Result<void> read = source_.read_exact(bytes.first(length)); !read.ok()) {
      return read.error();
    }
    *remaining_ -= length;
  }
  // A full buffer is never the last run, even if the input ends there: the next call then reads 0
  // bytes and returns a lone fill block.
  if (length == bytes.size()) return Read{blocks.size(), false};
  apply_fill(blocks[length / BLOCK_SIZE], length % BLOCK_SIZE);
  return Read{length / BLOCK_SIZE + 1, true};
}

}  // namespace vandrel
