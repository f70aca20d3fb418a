// The decryption kernel: the block of a ciphertext c, exact, for keys of eight odd four-limb
// primes (every key that genkey makes). It gives bit for bit the bytes of the step-by-step
// reference (block_reference); keys it does not take go to the general method instead.
//
// Runs, for each block:
//   - the quotients (lane_quotients): from the digits of |c| and a table of the key's V_j, the
//     low byte of Q = round(|c| / p) and so of the centred residue |c| - Q * p, on the fastest
//     step of this processor (quotient_step_choice);
//   - the exact residues (exact_residues) instead, where a prime's quotient lies within 2^-32 of
//     a half-way point (never for a ciphertext that encrypt writes), and for keys of another
//     number of primes;
//   - neither where |c| is longer than TABLE_LIMBS: the caller's general method decides.
#pragma once

#include <gmp.h>

#include <memory>
#include <optional>
#include <span>

#include "base/big_int.hpp"
#include "cipher/block.hpp"
#include "cipher/kernels/decrypt/exact_residues.hpp"
#include "cipher/kernels/decrypt/lane_quotients.hpp"
#include "cipher/kernels/kernel_method.hpp"

namespace vandrel {

class DecryptKernel {
 public:
  static constexpr std::size_t TABLE_LIMBS = ExactResidues::TABLE_LIMBS;
  static_assert(LaneQuotients::MAX_LIMBS == TABLE_LIMBS);

  // None unless every prime is odd, positive and exactly four limbs long. The fastest method
  // takes the quotients where there are eight primes; the scalar one, the exact residues alone
  // (the tests compare the two).
  static std::optional<DecryptKernel> for_primes(std::span<const BigInt> primes,
                                                 KernelMethod method = KernelMethod::Fastest);

  // Whether blocks come from the quotients, and through which step ("none" without).
  bool by_quotients() const { return quotients_ != nullptr; }
  const char* quotient_step() const { return quotients_ ? quotients_->step().name : "none"; }

  struct Decrypted {
    Block block;
    bool exact;  // decided by the exact residues (a quotient was in doubt, or no quotients)
  };
  // The block of `ciphertext`, or none when it is longer than the tables.
  std::optional<Decrypted> decrypt(mpz_srcptr ciphertext) const;

  const ExactResidues& exact_residues() const { return *exact_; }

 private:
  // Immutable once built, so copies for other threads share them.
  std::shared_ptr<const ExactResidues> exact_;
  std::shared_ptr<const LaneQuotients> quotients_;
};

}  // namespace vandrel
