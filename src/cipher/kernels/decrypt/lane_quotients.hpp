// The bytes of a block from the quotients of |c| by the key's eight primes, one prime a lane:
// the step (see quotient_step.hpp) sums the digits of |c| against a table of this key's V_j, and
// each lane's word is rounded to Q mod 256, whose byte is (|c| - Q * p) mod 256. Where a word's
// fraction lies within DOUBT of one half the rounding is not certain, and the block is left to the
// exact residues. No division and no reduction: on AVX2 or AVX-512 F, three products for each
// 32-bit digit of |c| and each prime, where |c| mod p in whole takes eight and a reduction.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "cipher/block.hpp"
#include "cipher/kernels/decrypt/quotient_step.hpp"

namespace vandrel {

class LaneQuotients {
 public:
  static constexpr std::size_t LANES = quotient_shape::LANES;
  static constexpr std::size_t MAX_LIMBS = quotient_shape::MAX_LIMBS;
  using Words = std::array<std::uint64_t, LANES>;

  // Eight odd, positive primes, through `step` (which the processor must have, or be the emulated
  // twin of one in tests).
  LaneQuotients(std::span<const BigInt> primes, const QuotientStep& step);

  const QuotientStep& step() const { return step_; }

  // words[i] = |c| / p_i modulo 256, 8 whole bits above 56 of fraction, short of it by less than
  // step().shape.error_bound() units of the word; for the limbs of |c| (at most MAX_LIMBS).
  void words(std::span<const mp_limb_t> magnitude, Words& out) const;

  // The block of the ciphertext of `magnitude` and sign, or none where a word is in doubt.
  std::optional<Block> decrypt(std::span<const mp_limb_t> magnitude, bool negative) const;

  // Whether a word's fraction lies within DOUBT of one half, where rounding it is not certain.
  static bool in_doubt(std::uint64_t word);
  // The word rounded to the nearest whole number, modulo 256.
  static std::uint8_t rounded(std::uint64_t word);

 private:
  struct alignas(64) Row {
    std::uint64_t lane[LANES];
  };

  QuotientStep step_;
  std::vector<Row> table_;                         // max_digits * pieces rows
  std::array<std::uint8_t, LANES> prime_bytes_{};  // p mod 256
};

}  // namespace vandrel
