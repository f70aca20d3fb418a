// The encrypt command.
//
// Ciphertext file: one integer record per 8-byte block of the plaintext, in order, then the record
// of the fill block; nothing else (no header, no length, no checksum). A plaintext of n bytes gives
// floor(n / 8) + 1 records.
#pragma once

#include <string>

#include "base/result.hpp"
#include "key/random_source.hpp"

namespace vandrel {

// Encrypts the file at `input` into `output` with the key file at `key`. A regular INPUT is
// encrypted up to the size the file system reports once the key has been read (an input that
// shrank since fails with the unexpected-end error); any other INPUT (a pipe, a device) is read to
// its end. The random state is seeded from `clock` after the key has been read.
Result<void> encrypt_file(const std::string& input, const std::string& output,
                          const std::string& key, ClockReader clock = read_realtime_clock);

}  // namespace vandrel
