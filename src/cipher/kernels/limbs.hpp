// GMP's limbs as the kernels read and write them.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <cstddef>

namespace vandrel {

inline constexpr unsigned LIMB_BITS = 64;
static_assert(sizeof(mp_limb_t) * 8 == LIMB_BITS);

// The value's limbs, zero-padded to `count`.
inline void copy_limbs(mpz_srcptr value, std::size_t count, mp_limb_t* out) {
  const std::size_t size = mpz_size(value);
  std::copy_n(mpz_limbs_read(value), size, out);
  std::fill(out + size, out + count, 0);
}

}  // namespace vandrel
