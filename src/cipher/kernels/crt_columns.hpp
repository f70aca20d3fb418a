// The multiply-accumulate of the encryption kernel on the vector units: P = sum of f_t * E_t
// for a few fixed non-negative integers E_t (the CRT basis and the modulus) and factors f_t below
// 2^87.
//
// Numbers are cut into 29-bit digits. Each factor has three digits, each element at most
// ELEMENT_DIGITS, and column k of P gathers the products f_t[d] * E_t[k - d]; four columns share
// one vector, so that vpmuludq forms four products at once. A product is below 2^58 and a column
// sums 3 * TERMS <= 63 of them, so no column overflows its 64-bit lane. P = sum of column_k *
// 2^(29k) is then carried into 64-bit limbs on the scalar units: 64 columns fill exactly 29
// limbs, so the shifts follow a fixed pattern that repeats every 64 columns.
//
// Where the processor has AVX-512 F, eight columns share one vector instead, and whichever of the
// two steps measures faster at set-up is taken. A vector step (see vector_steps.hpp) is only
// reached after a run-time check of the processor, so the program runs on any x86-64.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "base/int128.hpp"
#include "cipher/kernels/vector_steps.hpp"

namespace vandrel {

class CrtColumns {
 public:
  static constexpr unsigned DIGIT_BITS = 29;
  static constexpr std::size_t FACTOR_DIGITS = 3;  // factors below 2^87
  static constexpr std::size_t MAX_TERMS = 21;     // 63 products of 2^58 fit a 64-bit lane
  static constexpr std::size_t MAX_LIMBS = 64;     // elements of up to 4096 bits
  static constexpr std::size_t PERIOD_COLUMNS = 64;
  static constexpr std::size_t PERIOD_LIMBS = 29;  // 64 * 29 bits
  static_assert(PERIOD_COLUMNS * DIGIT_BITS == PERIOD_LIMBS * 64);

  static_assert(FACTOR_DIGITS == 3, "the column step takes three digits a factor");

  // None unless the processor has AVX2, there are at most MAX_TERMS elements, and none is
  // negative or longer than MAX_LIMBS limbs. The column step is the fastest this processor has
  // (AVX-512 F or AVX2), measured once per process, that gives the plain sums on a trial table.
  static std::optional<CrtColumns> for_elements(std::span<const mpz_srcptr> elements);
  // The same, with the column step given (tests pass the emulated ones).
  static std::optional<CrtColumns> for_elements(std::span<const mpz_srcptr> elements,
                                                const ColumnStep& step);

  // The name of the column step it takes.
  const char* step_name() const { return step_.name; }

  // out = sum of factors[t] * E_t modulo 2^(64 * out.size()), for one factor per element, each
  // below 2^87.
  void multiply_accumulate(std::span<const UInt128> factors, std::span<mp_limb_t> out) const;

 private:
  CrtColumns() = default;

  std::size_t terms_ = 0;
  std::size_t columns_ = 0;           // a multiple of PERIOD_COLUMNS
  std::vector<std::uint64_t> table_;  // E_t[k - d] at (t * FACTOR_DIGITS + d) * columns_ + k
  ColumnStep step_{};
};

}  // namespace vandrel
