// The plaintext of the encrypt command, handed out in runs of blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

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

  struct Read {
    std::size_t blocks;  // how many blocks were read
    bool last;           // whether the last of them is the fill block: no block follows it
  };
  // Reads the next blocks into `blocks` (at least one) in one read, up to the fill block, which it
  // gives its fill. On an error, what the read consumed is lost with it.
  Result<Read> next(std::span<Block> blocks);

 private:
  ByteSource& source_;
  std::optional<std::uint64_t> remaining_;
};

}  // namespace vandrel
