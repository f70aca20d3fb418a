// The decrypted blocks on their way to the plaintext file: written one record behind, so that the
// last block can lose its fill once the ciphertext turns out to end.
#pragma once

#include <optional>
#include <span>

#include "base/result.hpp"
#include "cipher/block.hpp"
#include "io/byte_sink.hpp"

namespace vandrel {

class PlaintextWriter {
 public:
  PlaintextWriter(ByteSink& sink, std::optional<Block> pending) : sink_(sink), pending_(pending) {}

  // Holds `block`, and writes the one it held before whole.
  Result<void> add(const Block& block);
  // The same for each of `blocks` in turn, in one write: all but the last are written after the
  // one held, and the last is held.
  Result<void> add(std::span<const Block> blocks);

  // The ciphertext ended cleanly: the block held is the last and loses its fill. Flushes. A last
  // block with no fill marker, or no block at all, is written whole (as fail() does) and the
  // no-fill-block error returned: the ciphertext lost its end, or is not of this key.
  Result<void> finish();

  // The ciphertext could not be read on: none of the blocks is known to be the last, so the one
  // held is written whole (as far as the output takes it); returns `error`.
  IoError fail(IoError error);

 private:
  ByteSink& sink_;
  std::optional<Block> pending_;
};

}  // namespace vandrel
