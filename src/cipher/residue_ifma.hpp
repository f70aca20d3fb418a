// |c| mod p for the eight primes of a key at once, on the AVX-512 IFMA units: the primes are the
// eight 64-bit lanes of a vector, numbers are held in 52-bit digits, and vpmadd52luq/vpmadd52huq
// add the low and high 52 bits of digit products to the lanes.
//
// The method is the scalar residue kernel's in radix 2^52: a table holds T_j = 2^(52j) * R mod p
// with R = 2^260; X = sum of c_j * T_j over the 52-bit digits c_j of |c| is gathered in columns of
// 64-bit lanes (each column sums fewer than 2 * 80 halves of products, each below 2^52, so no lane
// overflows), X = |c| * R (mod p) and X < 2^60 * p < R * p; five Montgomery steps divide X by R
// and leave |c| mod p in [0, 2p), and one subtraction ends in [0, p).
//
// The vector code is only reached after a run-time check of the processor (cpu_has_ifma), so the
// program runs on any x86-64. Its functions carry their own target attribute and this file shares
// no inline or template code with the vector functions: nothing compiled for AVX-512 can end up
// called from elsewhere.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/big_int.hpp"

namespace vandrel {

// Whether this processor has AVX-512 F and IFMA (false under valgrind, which does not emulate
// them).
bool cpu_has_ifma();

class IfmaResidues {
 public:
  static constexpr std::size_t LANES = 8;
  static constexpr std::size_t PRIME_LIMBS = 4;
  static constexpr unsigned DIGIT_BITS = 52;
  static constexpr std::size_t PRIME_DIGITS = 5;  // R = 2^260
  // Magnitudes of up to this many 64-bit limbs.
  static constexpr std::size_t MAX_LIMBS = 64;
  static constexpr std::size_t MAX_DIGITS = (MAX_LIMBS * 64 + DIGIT_BITS - 1) / DIGIT_BITS;

  // The vector step: from the `count` 52-bit digits of |c|, X = sum of c_j * T_j and X / R mod p
  // in [0, 2p) for every lane, as PRIME_DIGITS + 1 normalised digits. Arrays are lane-major:
  // element [i][lane] is at i * LANES + lane; the table's row j, digit k is row j * PRIME_DIGITS +
  // k. A step of the same arithmetic on plain integers takes its place in tests on processors
  // without IFMA.
  using LaneReduction = void (*)(const std::uint64_t* digits, std::size_t count,
                                 const std::uint64_t* table, const std::uint64_t* prime,
                                 const std::uint64_t* inverse, std::uint64_t* out);
  static const LaneReduction VECTOR_REDUCTION;

  // Eight odd, positive primes of exactly four limbs each.
  explicit IfmaResidues(std::span<const BigInt> primes, LaneReduction reduction = VECTOR_REDUCTION);

  // residues[i] = |c| mod p_i, as four limbs, for the limbs of |c| (at most MAX_LIMBS).
  void residues(std::span<const mp_limb_t> magnitude,
                std::array<std::array<mp_limb_t, PRIME_LIMBS>, LANES>& out) const;

 private:
  // Lane-major tables: entry [j][k] is the vector of digit k of T_j for the eight primes.
  std::vector<std::uint64_t> table_;    // MAX_DIGITS * PRIME_DIGITS * LANES
  std::vector<std::uint64_t> prime_;    // PRIME_DIGITS * LANES
  std::vector<std::uint64_t> inverse_;  // LANES: -p^-1 mod 2^52
  LaneReduction reduction_;
};

}  // namespace vandrel
