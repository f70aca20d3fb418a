// GMP's limbs as the kernels read and write them.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/big_int.hpp"

namespace vandrel {

// The low `bits` bits (at most 64) of a word.
constexpr std::uint64_t mask_of(unsigned bits) {
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// a / b rounded up.
constexpr std::size_t ceiling_division(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// The digits of `bits` bits that hold a number of `limbs` limbs.
constexpr std::size_t digits_in(std::size_t limbs, unsigned bits) {
  return ceiling_division(limbs * LIMB_BITS, bits);
}

// Digit `index` of `bits` bits (at most 64) of the number whose limbs are `limbs`: zero beyond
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

// The first digits.size() digits of `bits` bits of the number whose limbs are `limbs`.
inline void to_digits(std::span<const mp_limb_t> limbs, unsigned bits,
                      std::span<std::uint64_t> digits) {
  for (std::size_t i = 0; i < digits.size(); ++i) digits[i] = digit_at(limbs, bits, i);
}

// The value's limbs, zero-padded to `count`.
inline void copy_limbs(mpz_srcptr value, std::size_t count, mp_limb_t* out) {
  const std::size_t size = mpz_size(value);
  std::copy_n(mpz_limbs_read(value), size, out);
  std::fill(out + size, out + count, 0);
}

}  // namespace vandrel
