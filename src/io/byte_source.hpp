// ByteSource: where records and plaintext are read from. Implementations provide single reads;
// the rules every reader relies on (retry a read interrupted by a signal; an input that ends
// before a request is filled is the unexpected-end error) live here, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace vandrel {

class FileDescriptor;

// The rest of a source that reads a file, as reads by position: the file's bytes from `start`
// on, to its end or to `end` where the source ends before it.
struct RestByPosition {
  const FileDescriptor* file;
  std::uint64_t start;
  std::optional<std::uint64_t> end;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // One read of at least one byte into `buffer`, or 0 at the end of the input, or an error
  // (including kind Interrupted, which callers of read_exact and read_up_to never see).
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;

  // Whether the input is exhausted, without consuming anything.
  virtual Result<bool> at_end() = 0;

  // The rest of the input as reads by position, for a source that reads a file whose offset can
  // be had; none for every other. Whoever reads the rest by position reads all of it: nothing may
  // read through this source afterwards.
  virtual std::optional<RestByPosition> rest_by_position() const { return std::nullopt; }

  // Fills `buffer` completely. If the input ends first, the bytes that were there are consumed
  // and the unexpected-end error is returned.
  Result<void> read_exact(std::span<std::uint8_t> buffer);

  // Fills `buffer` until it is full or the input ends; returns the number of bytes read.
  Result<std::size_t> read_up_to(std::span<std::uint8_t> buffer);
};

// Reads the whole remaining input, or the first `limit` + 1 bytes of it if it is longer: a caller
// that sees more than `limit` bytes knows the input is too long without having read all of it.
Result<std::vector<std::uint8_t>> read_to_end(ByteSource& source, std::size_t limit);

}  // namespace vandrel
