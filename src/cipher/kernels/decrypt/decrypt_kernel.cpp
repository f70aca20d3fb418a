/*
 * Builds the exact residues for a key first, then adds the faster quotients only where they fit
 * and agree with them. Decryption tries the quotients and turns to the exact residues when these
 * are absent or give no block. Both are held through shared pointers to const, so copies of a
 * kernel share one set of tables.
 */
#include "cipher/kernels/decrypt/decrypt_kernel.hpp"

#include <utility>

#include "cipher/kernels/decrypt/quotient_step_choice.hpp"

namespace vandrel {

std::optional<DecryptKernel> DecryptKernel::for_primes(std::span<const BigInt> primes,
                                                       KernelMethod method) {
  std::optional<ExactResidues> exact = ExactResidues::for_primes(primes);
  if (!exact) return std::nullopt;
  DecryptKernel kernel;
  kernel.exact_ = std::make_shared<const ExactResidues>(std::move(*exact));
  if (method == KernelMethod::Fastest && primes.size() == LaneQuotients::LANES) {
    // The exact residues have already refused even, non-positive or wrongly sized primes, which
    // the LaneQuotients constructor would otherwise stop on.
    if (const std::optional<QuotientStep> step = fastest_quotient_step(primes)) {
      auto quotients = std::make_shared<const LaneQuotients>(primes, *step);
      if (quotients_agree(*quotients, *kernel.exact_)) kernel.quotients_ = std::move(quotients);
    }
  }
  return kernel;
}

std::optional<DecryptKernel::Decrypted> DecryptKernel::decrypt(mpz_srcptr ciphertext) const {
  const std::size_t size = mpz_size(ciphertext);
  // Both tables end at this length, so a longer magnitude has no entries to be multiplied by.
  if (size > TABLE_LIMBS) return std::nullopt;
  const std::span<const mp_limb_t> magnitude(mpz_limbs_read(ciphertext), size);
  const bool negative = mpz_sgn(ciphertext) < 0;
  if (quotients_) {
    if (const std::optional<Block> block = quotients_->decrypt(magnitude, negative)) {
      return Decrypted{.block = *block, .exact = false};
    }
  }
  return Decrypted{.block = exact_->decrypt(magnitude, negative), .exact = true};
}

}  // namespace vandrel
