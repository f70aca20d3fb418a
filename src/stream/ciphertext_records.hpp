// The one reader of a ciphertext's records, for both decrypt loops. A magnitude of up to
// WHOLE_MAGNITUDE_BYTES is read whole, as bytes, so that its limbs can be made on any thread; a
// longer one is decrypted as it streams in, never held whole (see long_record.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "base/result.hpp"
#include "cipher/block.hpp"
#include "io/byte_source.hpp"

namespace vandrel {

struct NextRecord {
  bool negative;
  // The block of a long record, decrypted as it was read; none for one read whole.
  std::optional<Block> block;
};

// The next record of `ciphertext`: none where the ciphertext ends cleanly, with no byte of a
// further record. A record read whole has its magnitude appended to `magnitudes`; a long one is
// decrypted with `primes`. A record cut off, or a failed read, is the error, and `magnitudes` is
// left as it was.
Result<std::optional<NextRecord>> read_next_record(ByteSource& ciphertext,
                                                   std::span<const BigInt> primes,
                                                   std::vector<std::uint8_t>& magnitudes);

}  // namespace vandrel
