// |c| mod p for the eight primes of a key at once, on the vector units: each prime is a 64-bit
// lane, and a vector step sums digit products in the lanes.
//
// The method is the scalar residue kernel's in smaller digits: |c| is cut into digits c_j of b
// bits, the primes and the table into digits of d bits, P of them for the largest prime of the
// key. A table holds T_j = 2^(bj) * R mod p with R = 2^(dP); X = sum of c_j * T_j is gathered in
// columns of 64-bit lanes, X = |c| * R (mod p), and X < count * 2^b * p, far below R * p. P
// Montgomery steps divide X by R and leave |c| mod p in [0, 2p), and one subtraction ends in
// [0, p). Three vector steps do the gather and the Montgomery steps (see vector_steps.hpp):
//   - AVX-512 IFMA: b = d = 52, P = 5; vpmadd52luq/huq add the low and high 52 bits of each digit
//     product (a column sums fewer than 2 * 80 halves, each below 2^52);
//   - AVX-512 F and AVX2: b = 32, d = 27, P = 8 (genkey's 211-bit primes) to 10; vpmuludq forms
//     whole products below 2^59, and the columns pass their carries up every 32 rows, over eight
//     lanes at once on AVX-512 and four on AVX2.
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
  // The narrowest digits of |c| and the most digits of a prime that a step may use (the AVX
  // steps'), which size the per-block buffers.
  static constexpr unsigned MIN_INPUT_BITS = 32;
  static constexpr std::size_t MAX_PRIME_DIGITS = 10;
  static constexpr std::size_t MAX_DIGITS = (MAX_LIMBS * 64 + MIN_INPUT_BITS - 1) / MIN_INPUT_BITS;

  // The vector units a processor has, as the steps need them.
  struct Units {
    bool ifma;    // AVX-512 F and IFMA
    bool avx512;  // AVX-512 F
    bool avx2;
  };

  // The vector steps that a processor with `units` runs, in the order that is usually fastest
  // (IFMA, then AVX-512 F, then AVX2); none: the scalar kernel is then the fastest. Which of them
  // is fastest on a given processor is measured (see ResidueKernel): an AVX-512 F step can beat
  // the IFMA one where IFMA's multipliers are slow.
  static std::vector<VectorStep> steps_for(const Units& units);

  // The steps of this processor.
  static std::vector<VectorStep> steps();

  // Eight odd, positive primes of exactly four limbs each, through `step` (which the processor
  // must have, or be the emulated twin of one in tests). A step with digits of |c| narrower than
  // MIN_INPUT_BITS, or one whose digits cannot hold every prime of four limbs within
  // MAX_PRIME_DIGITS, takes the fatal path.
  LaneResidues(std::span<const BigInt> primes, const VectorStep& step);

  const VectorStep& step() const { return step_; }
  // The digits of the primes and the table for this key.
  std::size_t prime_digits() const { return prime_digits_; }

  // residues[i] = |c| mod p_i, as four limbs, for the limbs of |c| (at most MAX_LIMBS).
  void residues(std::span<const mp_limb_t> magnitude,
                std::span<std::array<mp_limb_t, PRIME_LIMBS>, LANES> out) const;

 private:
  // The eight lanes of one digit, a cache line of their own.
  struct alignas(64) Row {
    std::uint64_t lane[LANES];
  };

  VectorStep step_;
  std::size_t prime_digits_;  // P
  std::size_t max_digits_;    // of |c|
  // Lane-major tables: entry [j][k] is the vector of digit k of T_j for the eight primes.
  std::vector<Row> table_;              // max_digits_ * P
  std::vector<std::uint64_t> prime_;    // P * LANES
  std::vector<std::uint64_t> inverse_;  // LANES: -p^-1 mod 2^d
  std::array<std::array<mp_limb_t, PRIME_LIMBS>, LANES> prime_limbs_;
};

}  // namespace vandrel
