// GMP's limbs as the kernels read and write them.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/big_int.hpp"

namespace vandrel {

// The low `bits` bits (fewer than 64) of a word.
constexpr std::uint64_t mask_of(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }

// The digits of `bits` bits that hold a number of `limbs` limbs.
constexpr std::size_t digits_in(std::size_t limbs, unsigned bits) {
  return (limbs * LIMB_BITS + bits - 1) / bits;
}

// Digit `index` of `bits` bits (fewer than 64) of the number whose limbs are `limbs`: zero beyond
// them. The one way the kernels cut limbs into digits.
inline std::uint64_t digit_at(std::span<const mp_limb_t> limbs, unsigned bits, std::size_t index) {
  const std::size_t at = index * bits;
  const std::size_t limb = at / LIMB_BITS;
  const unsigned shift = at % LIMB_BITS;
  std::uint64_t digit = limb < limbs.size() ? limbs[limb] >> shift : 0;
  if (shift + bits > LIMB_BITS && limb + 1 < limbs.size()) {
    digit |= limbs[limb + 1] << (LIMB_BITS - shift);
  }
  return digit & mask_of(bits);
}

// The value's limbs, zero-padded to `count`.
inline void copy_limbs(mpz_srcptr value, std::size_t count, mp_limb_t* out) {
  const std::size_t size = mpz_size(value);
  std::copy_n(mpz_limbs_read(value), size, out);
  std::fill(out + size, out + count, 0);
}

}  // namespace vandrel
