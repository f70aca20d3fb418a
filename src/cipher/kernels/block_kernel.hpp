// Exact fast arithmetic for the block codec, on GMP's limbs. Both kernels give bit for bit the
// results of the step-by-step reference (block_reference) for every input they accept; inputs
// they do not accept go to the general method instead.
//
// Encryption (CrtKernel): the reference computes c = centre(tdiv_r(S, M)) with
// S = sum of w_i, w_i = tdiv_r(v_i * e_i, M). With M > 0 and 0 <= e_i < M, w_i = sgn(v_i) * R_i
// where |v_i| * e_i = q_i * M + R_i, 0 <= R_i < M. So S = sum(v_i * e_i) - Q * M with
// Q = sum(sgn(v_i) * q_i): one signed multiply-accumulate pass over the limbs per value, and one
// for Q * M, replace eight multiplications and nine divisions. The quotients come from
// F_i = floor(e_i * 2^192 / M), fixed per key: with T = |v_i| * F_i (|v_i| < 2^80),
//   T / 2^192 <= |v_i| * e_i / M < T / 2^192 + 2^-112,
// so q_i = floor(T / 2^192) unless the fraction T mod 2^192 lies within 2^80 of 2^192. The kernel
// takes q_i from T when the fraction's top limb is not all ones (then it is at least 2^128 away),
// and divides exactly otherwise (about once in 2^64 values). S lies in (-8M, 8M) and is reduced
// by at most seven subtractions.
// Where the processor has AVX2, CrtColumns forms the sum from non-negative factors instead: with
// a_i = v_i + 2^80 in [0, 2^81) and a_Q = 2^86 - Q in (0, 2^87) (|Q| < k * 2^80 < 2^85 for the
// k <= 20 elements that CrtColumns takes besides M),
//   S = sum(a_i * e_i) + a_Q * M - (2^80 * sum(e_i) + 2^86 * M),
// and the constant in parentheses is fixed per key. Both ways give S itself, exactly.
//
// Decryption (ResidueKernel): the byte for prime p is the low 8 bits of the centred residue of c
// modulo p, so only |c| mod p is needed. For each prime of exactly four limbs, a table holds
// 2^(64j) * 2^256 mod p for every limb position j. The sum X of limb_j(|c|) * table_j, gathered
// in one column of whole 128-bit products per table limb, is congruent to |c| * 2^256 and below
// 2^256 * p, so one Montgomery reduction by 2^256 and at most one subtraction of p give |c| mod p
// exactly, with no division.
#pragma once

#include <gmp.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "base/int128.hpp"
#include "cipher/block.hpp"
#include "cipher/kernels/crt_columns.hpp"
#include "cipher/kernels/lane_residues.hpp"

namespace vandrel {

// Which method a kernel uses: the fastest this processor has (its vector units where it has the
// ones the kernel needs), or the scalar one everywhere (tests compare the two).
enum class KernelMethod { Fastest, Scalar };

class CrtKernel {
 public:
  // None for a key the kernel does not handle: a modulus that is not positive, or a basis
  // element outside [0, M).
  static std::optional<CrtKernel> for_key(mpz_srcptr modulus, std::span<const BigInt> basis,
                                          KernelMethod method = KernelMethod::Fastest);

  // A kernel for another thread: the key's constants are shared (read-only), the scratch is its
  // own. Cheap whatever the key's size.
  CrtKernel for_another_thread() const;

  // The ciphertext of the values v_i (one per basis element, each |v_i| < 2^80).
  void combine(std::span<const Int128> values, BigInt& ciphertext);

  // Whether the multiply-accumulate runs on the vector units.
  bool vectorised() const { return constants_->columns.has_value(); }

  // The bytes of scratch one kernel holds of its own.
  std::size_t scratch_bytes() const;

 private:
  // What depends on the key alone, built once and never changed.
  struct Constants {
    std::size_t limbs = 0;                // n, the limbs of M
    std::vector<mp_limb_t> modulus;       // n limbs
    std::vector<mp_limb_t> half_modulus;  // n limbs, floor(M / 2)
    std::vector<mp_limb_t> basis;         // n limbs per element
    std::vector<mp_limb_t> fractions;     // 3 limbs per element: F_i
    std::optional<CrtColumns> columns;    // the e_i and M, for the vector units
    std::vector<mp_limb_t> offset;        // n + 3 limbs: 2^80 * sum(e_i) + 2^86 * M
    std::vector<BigInt> basis_values;     // for the exact quotient
    BigInt modulus_value;
  };

  explicit CrtKernel(std::shared_ptr<const Constants> constants);
  UInt128 quotient(std::size_t index, UInt128 magnitude);
  // sum_ = sum(v_i * e_i) - Q * M, in two's complement, limb by limb or by columns.
  void sum_by_limbs(std::span<const Int128> values, Int128 quotients);
  void sum_by_columns(std::span<const Int128> values, Int128 quotients);

  std::shared_ptr<const Constants> constants_;
  std::vector<mp_limb_t> sum_;    // n + 3 limbs of two's complement
  std::vector<UInt128> factors_;  // v_i + 2^80, and 2^86 - Q
  BigInt product_;
  BigInt exact_;
};

class ResidueKernel {
 public:
  // Ciphertexts of up to this many limbs go through the tables; those from the key's own
  // encryption have at most as many limbs as its modulus.
  static constexpr std::size_t TABLE_LIMBS = 64;

  // None unless every prime is odd, positive and exactly four limbs long.
  static std::optional<ResidueKernel> for_primes(std::span<const BigInt> primes,
                                                 KernelMethod method = KernelMethod::Fastest);

  // Whether the residues come from the vector units, and through which step.
  bool vectorised() const { return vector_ != nullptr; }
  const char* vector_step() const { return vector_ ? vector_->step().name : "none"; }

  static constexpr std::size_t PRIME_LIMBS = 4;
  using Residue = std::array<mp_limb_t, PRIME_LIMBS>;

  // The block of `ciphertext`, or none when it is longer than the tables.
  std::optional<Block> decrypt(mpz_srcptr ciphertext) const;

  // out[i] = |c| mod p_i for the limbs of |c| (at most TABLE_LIMBS), one per prime: the residue
  // step of decrypt() alone.
  void residues(std::span<const mp_limb_t> magnitude, std::span<Residue> out) const;

 private:
  struct Prime {
    mp_limb_t value[PRIME_LIMBS];
    mp_limb_t half[PRIME_LIMBS];   // floor(p / 2)
    mp_limb_t negated_inverse;     // -p^-1 mod 2^64
    std::vector<mp_limb_t> table;  // PRIME_LIMBS limbs per limb position of the ciphertext
  };

  // The three steps for one prime. Wide holds X and, in its upper limbs, X / 2^256.
  using Wide = std::array<mp_limb_t, 2 * PRIME_LIMBS + 2>;
  // X = sum of c_j * table_j over the limbs c_j of |c|: X = |c| * 2^256 (mod p), X < 2^256 * p.
  static Wide gather(std::span<const mp_limb_t> magnitude, const Prime& prime);
  // Montgomery reduction of X by 2^256: returns its 4 upper limbs, r = |c| mod p, in [0, p).
  static mp_limb_t* reduce(Wide& x, const Prime& prime);
  // From r = |c| mod p to the low byte of the centred residue of c (negative if `negative`).
  static std::uint8_t centred_byte(const mp_limb_t* r, const Prime& prime, bool negative);

  // Whether the vector residues agree with the scalar ones on a few fixed values: a last guard,
  // at set-up, against a processor or a build that gets the vector path wrong.
  bool vector_agrees() const;

  // Immutable once built, like the vector tables, so copies for other threads share them.
  std::shared_ptr<const std::vector<Prime>> primes_;
  std::shared_ptr<const LaneResidues> vector_;  // immutable once built, so shared by copies
};

// The quotient floor(|v| * F / 2^192) for |v| < 2^128 and a 192-bit F, when the fraction shows
// it is exact for floor(|v| * e / M) (see CrtKernel); none when it must be divided out exactly.
std::optional<UInt128> estimated_quotient(UInt128 magnitude, std::span<const mp_limb_t, 3> f);

}  // namespace vandrel
