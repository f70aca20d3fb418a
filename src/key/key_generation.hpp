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

// The genkey command: takes a seed from `seeds` (a failure there leaves `path` untouched), then
// creates or truncates the file at `path` with KEY_FILE_MODE (an existing regular file has its
// permission bits reduced to that too) and writes a new key into it.
// `confine` is called once the seed has been had and PATH is open.
Result<void> run_genkey(const std::string& path, const SeedSource& seeds = read_system_seed,
                        const std::function<void()>& confine = {});

}  // namespace vandrel
