// The arithmetic of the encryption kernel's column steps, in numbers: the two ways the steps cut
// numbers into digits, how many digits a factor takes, the columns a step sums in one pass, and
// the most terms a column can take. The steps, the tables they read and the carrying of their
// columns all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>

#include "cipher/kernels/limbs.hpp"

namespace vandrel::column_shape {

inline constexpr unsigned FACTOR_BITS = 87;  // every factor lies below 2^87

// The columns after which digits of `bits` bits end exactly on a limb boundary.
constexpr std::size_t period_of(unsigned bits) { return 64 / std::gcd(64U, bits); }

// Digits of Bits bits; PERIOD columns fill exactly LIMBS limbs.
template <unsigned Bits>
struct Digits {
  static constexpr unsigned BITS = Bits;
  static constexpr std::size_t FACTOR_DIGITS = ceiling_division(FACTOR_BITS, Bits);
  static constexpr std::size_t PERIOD = period_of(Bits);
  static constexpr std::size_t LIMBS = PERIOD * Bits / 64;
  static constexpr std::uint64_t MASK = mask_of(Bits);
};
// AVX2 and AVX-512 F: vpmuludq forms whole products below 2^58, which fit a lane.
using SmallDigits = Digits<29>;
// AVX-512 IFMA: products in two halves of 52 bits, the high one a column up.
using LargeDigits = Digits<52>;
static_assert(SmallDigits::FACTOR_DIGITS == 3 && SmallDigits::PERIOD == 64 &&
              SmallDigits::LIMBS == 29);
static_assert(LargeDigits::FACTOR_DIGITS == 2 && LargeDigits::PERIOD == 16 &&
              LargeDigits::LIMBS == 13);

// A column of small digits sums 3 * MAX_TERMS = 63 products below 2^58: below 2^64.
inline constexpr std::size_t MAX_TERMS = 21;
static_assert(SmallDigits::FACTOR_DIGITS * MAX_TERMS < (std::size_t{1} << (64 - 2 * 29)));

// The columns each step sums in one pass (four vectors of them), which divide its period.
inline constexpr std::size_t AVX2_PASS = 16;
inline constexpr std::size_t AVX512_PASS = 32;
inline constexpr std::size_t IFMA_PASS = 16;
static_assert(SmallDigits::PERIOD % AVX2_PASS == 0 && SmallDigits::PERIOD % AVX512_PASS == 0 &&
              LargeDigits::PERIOD % IFMA_PASS == 0);

// Whether products of digits of `bits` bits overflow a lane, so that their high halves go a
// column up.
constexpr bool splits_products(unsigned bits) { return 2 * bits > 64; }

// The columns for elements of `limbs` limbs: column k gathers E_t[k - d] * f_t[d], so the last
// one in use is the top digit of an element times the top digit of a factor, and the one above
// it where a product's high half goes a column up; rounded up to whole periods.
constexpr std::size_t columns_for(std::size_t limbs, unsigned bits, std::size_t factor_digits) {
  const std::size_t used =
      digits_in(limbs, bits) + factor_digits - 1 + (splits_products(bits) ? 1 : 0);
  return ceiling_division(used, period_of(bits)) * period_of(bits);
}

}  // namespace vandrel::column_shape
