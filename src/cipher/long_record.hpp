// Records too long to hold: decrypted as their magnitude streams in.
//
// This program never writes a record longer than its key's modulus (216 bytes for keys from
// genkey), but the format allows 4 GiB. Only |c| mod p is needed for each prime (the sign comes in
// afterwards, as the truncating remainder takes it), and a magnitude arriving least significant
// piece first reduces piece by piece: |c| mod p = sum of (piece_k mod p) * 2^(8 * offset_k) mod p.
// So memory stays bounded whatever the record's length, and the block is exactly the reference's.
// The reader of records feeds the pieces (see stream/ciphertext_records.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "cipher/block.hpp"

namespace vandrel {

class LongRecord {
 public:
  explicit LongRecord(std::span<const BigInt> primes);

  // The next piece of the magnitude, least significant first.
  void add(std::span<const std::uint8_t> piece);

  // The block of the magnitude added so far, negated where `negative`. A zero prime takes the
  // fatal path, as it does for a record held whole.
  Block block(bool negative);

 private:
  struct Slot {
    BigInt modulus;  // |p|
    BigInt half;     // floor(p / 2), as reveal_byte takes it
    BigInt residue;  // of the magnitude added so far, modulo |p|
    BigInt power;    // 2^(8 * bytes added so far) mod |p|
  };

  std::span<const BigInt> primes_;
  std::vector<Slot> slots_;
  BigInt whole_;
  BigInt reduced_;
};

}  // namespace vandrel
