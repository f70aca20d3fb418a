// Records too long to hold: decrypted as their magnitude streams in.
//
// This program never writes a record longer than its key's modulus (216 bytes for keys from
// genkey), but the format allows 4 GiB. Only |c| mod p is needed for each prime (the sign comes in
// afterwards, as the truncating remainder takes it), and a magnitude arriving least significant
// piece first reduces piece by piece: |c| mod p = sum of (piece_k mod p) * 2^(8 * offset_k) mod p.
// So memory stays bounded whatever the record's length, and the block is exactly the reference's.
#pragma once

#include <cstdint>
#include <span>

#include "base/big_int.hpp"
#include "base/result.hpp"
#include "cipher/block.hpp"
#include "io/byte_source.hpp"
#include "record/integer_record.hpp"

namespace vandrel {

// Reads the magnitude of the record whose header has been read (one longer than
// WHOLE_MAGNITUDE_BYTES) and returns its block, for the given primes. A cut inside the record is
// the unexpected-end error; a zero prime takes the fatal path once the record has been read, as it
// does for a record held whole.
Result<Block> decrypt_long_record(ByteSource& source, const RecordHeader& header,
                                  std::span<const BigInt> primes);

}  // namespace vandrel
