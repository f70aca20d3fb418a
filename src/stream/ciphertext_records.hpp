// The one reader of a ciphertext's records, for both decrypt loops. A magnitude of up to
// WHOLE_MAGNITUDE_BYTES is read whole, by the loop's own way (straight into an integer's limbs
// record by record, or as bytes whose limbs are made on any thread); a longer one is decrypted as
// it streams in, never held whole (see long_record.hpp).
#pragma once

#include <optional>
#include <span>

#include "base/big_int.hpp"
#include "base/result.hpp"
#include "cipher/block.hpp"
#include "io/byte_source.hpp"
#include "record/integer_record.hpp"
#include "stream/ciphertext_bounds.hpp"

namespace vandrel {

struct NextRecord {
  RecordHeader header;
  // The block of a long record, decrypted as it was read; none for one whose magnitude is still
  // to be read whole.
  std::optional<Block> block;
  // False for a header that encrypt never writes, where bounds were given: nothing past the
  // header has been read, and what it means (no ciphertext at all, or one cut short there) is the
  // caller's to say.
  bool possible = true;
};

// The next record of `ciphertext`: none where the ciphertext ends cleanly, with no byte of a
// further record. A long record is decrypted with `primes`; of any other, only the header is
// read, and the caller reads its magnitude next. A record cut off, or a failed read, is the error.
Result<std::optional<NextRecord>> read_next_record(ByteSource& ciphertext,
                                                   std::span<const BigInt> primes,
                                                   const CiphertextBounds* bounds = nullptr);

// Reads the magnitude of the record whose header has been read (one longer than
// WHOLE_MAGNITUDE_BYTES) in pieces of that size and returns its block, for the given primes (see
// cipher/long_record.hpp). A cut inside the record is the unexpected-end error; a zero prime takes
// the fatal path once the record has been read, as it does for a record held whole.
Result<Block> decrypt_long_record(ByteSource& source, const RecordHeader& header,
                                  std::span<const BigInt> primes);

}  // namespace vandrel
