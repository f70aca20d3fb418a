// Whether a key can carry the cipher's bytes at all. A key file says nothing of the sizes of its
// primes, and a hand-made key of small primes encrypts without complaint into a ciphertext that no
// key decrypts: a failure reported as success, found only once the plaintext may be gone. So both
// commands refuse such a key before OUTPUT is touched.
#pragma once

#include "key/key.hpp"

namespace vandrel {

// Each byte is hidden as a value v from -(2^80 - 256) to 2^80 - 1 (see block.hpp), which decrypt
// recovers as the centred residue of the ciphertext modulo the prime: that takes every such v to
// lie in the centred range, from -(p - 1 - floor(p/2)) to floor(p/2), that is p >= 2^81 - 2. A key
// with a prime outside this takes the fatal path, as other damaged keys do; a zero prime with the
// division-by-zero diagnostic that the arithmetic would give.
void expect_key_carries_bytes(const Key& key);

}  // namespace vandrel
