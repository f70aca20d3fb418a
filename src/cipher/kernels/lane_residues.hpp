// |c| mod p for the eight primes of a key at once, on the vector units: each prime is a 64-bit
// lane, numbers are held in digits of d bits, and a vector step sums digit products in the lanes.
//
// The method is the scalar residue kernel's in radix 2^d: a table holds T_j = 2^(dj) * R mod p
// with R = 2^(dP) >= 2^256 (P digits of a prime); X = sum of c_j * T_j over the d-bit digits c_j
// of |c| is gathered in columns of 64-bit lanes, X = |c| * R (mod p), and X < R * p; P
// Montgomery steps divide X by R and leave |c| mod p in [0, 2p), and one subtraction ends in
// [0, p). Three vector steps do the gather and the Montgomery steps (see vector_steps.hpp):
//   - AVX-512 IFMA: d = 52, P = 5; vpmadd52luq/huq add the low and high 52 bits of each digit
//     product (a column sums fewer than 2 * 80 halves, each below 2^52);
//   - AVX-512 F and AVX2: d = 26, P = 10; vpmuludq forms whole products below 2^52 (a column sums
//     at most 158 of them and ten more in each Montgomery step, below 2^60), over eight lanes at
//     once on AVX-512 and four on AVX2. The AVX2 step is built, tested and benchmarked, but not
//     chosen: where it was measured, the scalar kernel was faster.
// The vector code is reached only after a run-time check of the processor, so the program runs on
// any x86-64.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "cipher/kernels/vector_steps.hpp"

namespace vandrel {

class LaneResidues {
 public:
  static constexpr std::size_t LANES = 8;
  static constexpr std::size_t PRIME_LIMBS = 4;
  // Magnitudes of up to this many 64-bit limbs.
  static constexpr std::size_t MAX_LIMBS = 64;
  // The narrowest digits and the most digits of a prime that a step may use (the AVX steps'),
  // which size the per-block buffers.
  static constexpr unsigned MIN_DIGIT_BITS = 26;
  static constexpr std::size_t MAX_PRIME_DIGITS = 10;
  static constexpr std::size_t MAX_DIGITS = (MAX_LIMBS * 64 + MIN_DIGIT_BITS - 1) / MIN_DIGIT_BITS;

  // The fastest vector step this processor has (IFMA, then AVX-512 F), or none: the scalar
  // kernel is then the fastest.
  static std::optional<VectorStep> fastest_step();

  // Eight odd, positive primes of exactly four limbs each, through `step` (which the processor
  // must have, or be the emulated twin of one in tests). A step with digits narrower than
  // MIN_DIGIT_BITS or primes of more than MAX_PRIME_DIGITS digits takes the fatal path.
  LaneResidues(std::span<const BigInt> primes, const VectorStep& step);

  const VectorStep& step() const { return step_; }

  // residues[i] = |c| mod p_i, as four limbs, for the limbs of |c| (at most MAX_LIMBS).
  void residues(std::span<const mp_limb_t> magnitude,
                std::array<std::array<mp_limb_t, PRIME_LIMBS>, LANES>& out) const;

 private:
  VectorStep step_;
  std::size_t max_digits_;
  // Lane-major tables: entry [j][k] is the vector of digit k of T_j for the eight primes.
  std::vector<std::uint64_t> table_;    // max_digits_ * P * LANES
  std::vector<std::uint64_t> prime_;    // P * LANES
  std::vector<std::uint64_t> inverse_;  // LANES: -p^-1 mod 2^d
  std::array<std::array<mp_limb_t, PRIME_LIMBS>, LANES> prime_limbs_;
};

}  // namespace vandrel
