// The key file: a header line, one line of Base64 and a trailer line, with no final line feed.
//
//   offset   length  content
//   0        20      "-----BEGIN KEY-----\n"
//   20       N       Base64 (padded, one line) of the payload: ten integer records, the eight
//                    primes in order, then prime_bits, then slot_bits
//   20 + N   20      "\n------END KEY------"
//
// A key from genkey has 211-bit primes (32-byte records) and is exactly 400 bytes long.
// The reader skips the first and last 20 bytes without looking at them.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "io/byte_sink.hpp"
#include "io/byte_source.hpp"
#include "key/key.hpp"

namespace vandrel {

inline constexpr std::string_view KEY_HEADER = "-----BEGIN KEY-----\n";
inline constexpr std::string_view KEY_TRAILER = "\n------END KEY------";
static_assert(KEY_HEADER.size() == 20 && KEY_TRAILER.size() == 20);

// A key file is 400 bytes. Anything past this bound is not a key file; the reader stops reading
// there instead of reading an endless input into memory.
inline constexpr std::size_t KEY_FILE_SIZE_LIMIT = std::size_t{1} << 20;

// Writes the whole key file (its modulus is not stored) and does not flush.
Result<void> write_key_file(const Key& key, ByteSink& sink);

// Reads a key file to its end. Read errors, and a ninth or tenth record that is missing or
// incomplete, are returned. Malformed content takes the fatal path: a file shorter than 40 bytes
// or longer than KEY_FILE_SIZE_LIMIT, text that is not Base64, fewer than eight prime records, a
// parameter outside 32 bits.
Result<Key> read_key_file(ByteSource& source);

}  // namespace vandrel
