// 128-bit integers, for sums and products of two 64-bit limbs.
#pragma once

#include <gmp.h>

namespace vandrel {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// The low and the high limb of a 128-bit sum or product.
inline mp_limb_t low(UInt128 x) { return static_cast<mp_limb_t>(x); }
inline mp_limb_t high(UInt128 x) { return static_cast<mp_limb_t>(x >> 64); }

// -1/odd mod 2^64, the factor of Montgomery reduction: Newton's iteration doubles the correct low
// bits of the inverse each step, 1, 2, ... 64.
inline mp_limb_t negated_inverse(mp_limb_t odd) {
  mp_limb_t inverse = 1;
  for (int step = 0; step < 6; ++step) inverse *= 2 - odd * inverse;
  return 0 - inverse;
}

// The low 128 bits of |value|.
inline UInt128 low_128_bits(mpz_srcptr value) {
  return static_cast<UInt128>(mpz_getlimbn(value, 1)) << 64 | mpz_getlimbn(value, 0);
}

}  // namespace vandrel
