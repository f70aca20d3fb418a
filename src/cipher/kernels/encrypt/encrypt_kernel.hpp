// The encryption kernel: exact fast arithmetic for the block codec, on GMP's limbs. It gives bit
// for bit the results of the step-by-step reference (block_reference) for every key it accepts;
// keys it does not accept go to the general method instead.
//
// Encryption (EncryptKernel): the reference computes c = centre(tdiv_r(S, M)) with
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
#pragma once

#include <gmp.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "base/cache_line.hpp"
#include "base/int128.hpp"
#include "cipher/kernels/encrypt/crt_columns.hpp"
#include "cipher/kernels/kernel_method.hpp"

namespace vandrel {

class EncryptKernel {
 public:
  // None for a key the kernel does not handle: a modulus that is not positive, or a basis
  // element outside [0, M).
  static std::optional<EncryptKernel> for_key(mpz_srcptr modulus, std::span<const BigInt> basis,
                                              KernelMethod method = KernelMethod::Fastest);

  // A kernel for another thread: the key's constants are shared (read-only), the scratch is its
  // own. Cheap whatever the key's size.
  EncryptKernel for_another_thread() const;

  // The ciphertext of the values v_i (one per basis element, each |v_i| < 2^80).
  void combine(std::span<const Int128> values, BigInt& ciphertext);

  // The same ciphertext as the limbs of its magnitude, least significant first (high zero limbs
  // possible; valid until the kernel's next call), and its sign: what a record is encoded from,
  // without the copy into an integer.
  struct SignedLimbs {
    std::span<const mp_limb_t> magnitude;
    bool negative;
  };
  SignedLimbs combine(std::span<const Int128> values);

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

  explicit EncryptKernel(std::shared_ptr<const Constants> constants);
  UInt128 quotient(std::size_t index, UInt128 magnitude);
  // sum_ = sum(v_i * e_i) - Q * M, in two's complement, limb by limb or by columns.
  void sum_by_limbs(std::span<const Int128> values, Int128 quotients);
  void sum_by_columns(std::span<const Int128> values, Int128 quotients);

  std::shared_ptr<const Constants> constants_;
  // Written on every block by the thread that owns the kernel: on cache lines of their own.
  LineVector<mp_limb_t> sum_;    // n + 3 limbs of two's complement
  LineVector<UInt128> factors_;  // v_i + 2^80, and 2^86 - Q
  BigInt product_;
  BigInt exact_;
};

// The quotient floor(|v| * F / 2^192) for |v| < 2^128 and a 192-bit F, when the fraction shows
// it is exact for floor(|v| * e / M) (see EncryptKernel); none when it must be divided out exactly.
std::optional<UInt128> estimated_quotient(UInt128 magnitude, std::span<const mp_limb_t, 3> f);

}  // namespace vandrel
