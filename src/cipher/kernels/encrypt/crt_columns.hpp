// The multiply-accumulate of the encryption kernel on the vector units: P = sum of f_t * E_t
// for a few fixed non-negative integers E_t (the CRT basis and the modulus) and factors f_t below
// 2^87.
//
// Numbers are cut into digits, and column k of P gathers the products f_t[d] * E_t[k - d]; a
// vector holds several columns, so that one instruction forms a product in each. With AVX2 or
// AVX-512 F the digits have 29 bits, three a factor: vpmuludq forms products below 2^58, and a
// column sums 3 * TERMS <= 63 of them, so no column overflows its 64-bit lane; 64 columns fill
// exactly 29 limbs. With AVX-512 IFMA they have 52 bits, two a factor: vpmadd52luq and
// vpmadd52huq add the low and the high 52 bits of each product, and 16 columns fill exactly 13
// limbs. P = sum of column_k * 2^(digit bits * k) is then carried into 64-bit limbs on the scalar
// units, in shifts that follow a fixed pattern that repeats every such period.
//
// The step is whichever of those this processor has that measures fastest at set-up. A vector
// step (see column_step.hpp) is only reached after a run-time check of the processor, so the
// program runs on any x86-64.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "base/cache_line.hpp"
#include "base/int128.hpp"
#include "cipher/kernels/encrypt/column_step.hpp"

namespace vandrel {

class CrtColumns {
 public:
  static constexpr std::size_t MAX_TERMS = column_shape::MAX_TERMS;
  static constexpr std::size_t MAX_LIMBS = 64;  // elements of up to 4096 bits

  // None unless the processor has AVX2, there are at most MAX_TERMS elements, and none is
  // negative or longer than MAX_LIMBS limbs. The column step is the fastest this processor has
  // (IFMA, AVX-512 F or AVX2) of those that give the plain sums on a trial table, timed once per
  // process at the whole of multiply_accumulate on elements of the shape a key of genkey's gives.
  static std::optional<CrtColumns> for_elements(std::span<const mpz_srcptr> elements);
  // The same, with the column step given (tests pass the emulated ones).
  static std::optional<CrtColumns> for_elements(std::span<const mpz_srcptr> elements,
                                                const ColumnStep& step);

  // The column step it takes, and its name.
  const ColumnStep& step() const { return step_; }
  const char* step_name() const { return step_.name; }

  // out = sum of factors[t] * E_t modulo 2^(64 * out.size()), for one factor per element, each
  // below 2^87.
  void multiply_accumulate(std::span<const UInt128> factors, std::span<mp_limb_t> out) const;

 private:
  CrtColumns() = default;
  // multiply_accumulate in the step's digits, D (their size, how many a factor, their period).
  template <typename D>
  void multiply_accumulate_in(std::span<const UInt128> factors, std::span<mp_limb_t> out) const;

  std::size_t terms_ = 0;
  std::size_t columns_ = 0;  // a multiple of the step's period
  // E_t[k - d] at (t * factor digits + d) * columns_ + k, in the step's digits; on cache lines,
  // as the steps load whole lines of it
  LineVector<std::uint64_t> table_;
  ColumnStep step_{};
};

}  // namespace vandrel
