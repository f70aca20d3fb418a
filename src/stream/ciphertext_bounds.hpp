// What encrypt can write with a key, record by record: decrypt looks at records against it before
// it empties an OUTPUT that holds bytes, so that an INPUT that is no ciphertext of this key (a disk
// image, a video, arguments swapped) is refused at its first record rather than after it has cost
// OUTPUT, and a look over a file that is no ciphertext ends after a few reads.
//
// Each record holds one result of the CRT step: a value from -(M - 1) to floor(M / 2), M the
// key's modulus, written in the writer's form: sign byte 0x01 or 0xFF, and no more magnitude bytes
// than M has. Nothing a record reader takes is refused elsewhere: this is the stricter look.
#pragma once

#include <gmp.h>

#include <cstddef>

#include "base/big_int.hpp"
#include "base/io_error.hpp"
#include "record/integer_record.hpp"

namespace vandrel {

class CiphertextBounds {
 public:
  explicit CiphertextBounds(mpz_srcptr modulus);

  // Whether encrypt could have written a record that starts with `header`.
  bool header_possible(const RecordHeader& header) const;
  // Whether encrypt could have written `value`.
  bool value_possible(mpz_srcptr value) const;

 private:
  std::size_t most_magnitude_bytes_;
  BigInt lowest_;   // -(M - 1)
  BigInt highest_;  // floor(M / 2)
};

// What decrypt returns for a record that encrypt never writes with this key.
IoError not_a_ciphertext_error();

}  // namespace vandrel
