// Key generation and the genkey command.
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
#include "key/key.hpp"
#include "key/random_source.hpp"
#include "record/byte_sink.hpp"

namespace vandrel {

// Draws PRIME_COUNT primes of exactly PRIME_BITS bits from `random`, writes their key file to
// `sink` and flushes it. Returns the key, or the first write or flush error.
Result<Key> gen_key_file(ByteSink& sink, RandomState& random);

// Permission bits of a new key file: the key is a secret, readable by its owner only.
inline constexpr mode_t KEY_FILE_MODE = 0600;

// The length of every key file gen_key_file writes: eight records of 27-byte primes and two of
// one-byte parameters (268 bytes) in Base64 (360), between the header and the trailer.
inline constexpr std::size_t GENKEY_FILE_SIZE = 400;

// The genkey command: takes a seed from `seeds` (a failure there leaves `path` untouched), then
// opens or creates the file at `path` with KEY_FILE_MODE (an existing regular file has its
// permission bits reduced to that too), holds room for the key, and writes a new key over what
// the file held, cutting it to the key's length. Where the room cannot be had the old file stays
// as it was and a newly created one is removed. A PATH that names a descriptor the process was
// given (/dev/stdout) is written where that descriptor stands, and never cut.
// `confine` is called once the seed has been had and PATH is open.
Result<void> run_genkey(const std::string& path, const SeedSource& seeds = read_system_seed,
                        const std::function<void()>& confine = {});

}  // namespace vandrel
