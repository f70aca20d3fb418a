// The plaintext of the encrypt command, handed out block by block.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "cipher/block.hpp"
#include "io/byte_source.hpp"

namespace vandrel {

// For a regular file the plaintext is the first `size` bytes, whatever the file holds by the time
// they are read; for anything else (no size) it is the stream up to its end.
class PlaintextBlocks {
 public:
  PlaintextBlocks(ByteSource& source, std::optional<std::uint64_t> size)
      : source_(source), remaining_(size) {}

  // Reads the next block into `block` and gives it its fill when it is the last; returns how many
  // plaintext bytes it holds (8 for a full block, fewer for the last).
  Result<std::size_t> next(Block& block);

 private:
  ByteSource& source_;
  std::optional<std::uint64_t> remaining_;
};

}  // namespace vandrel
