// Key generation: eight primes drawn, and their key file written.
#pragma once

#include <cstddef>

#include "base/result.hpp"
#include "io/byte_sink.hpp"
#include "key/key.hpp"
#include "random/random_state.hpp"

namespace vandrel {

// Draws PRIME_COUNT primes of exactly PRIME_BITS bits from `random`, writes their key file to
// `sink` and flushes it. Returns the key, or the first write or flush error.
Result<Key> gen_key_file(ByteSink& sink, RandomState& random);

// The length of every key file gen_key_file writes: eight records of 27-byte primes and two of
// one-byte parameters (268 bytes) in Base64 (360), between the header and the trailer.
inline constexpr std::size_t GENKEY_FILE_SIZE = 400;

}  // namespace vandrel
