// The decryption kernel: exact fast arithmetic for the block codec, on GMP's limbs. It gives bit
// for bit the results of the step-by-step reference (block_reference) for every key it accepts;
// keys it does not accept go to the general method instead.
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
#include "cipher/kernels/kernel_method.hpp"
#include "cipher/kernels/lane_residues.hpp"

namespace vandrel {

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
  // Takes the fastest vector step of this processor that agrees, if any.
  void choose_vector_step(std::span<const BigInt> primes);
  // How long `lanes` takes for a few ciphertexts, in ticks of the processor's clock.
  static std::uint64_t time_residues(const LaneResidues& lanes);

  // Immutable once built, like the vector tables, so copies for other threads share them.
  std::shared_ptr<const std::vector<Prime>> primes_;
  std::shared_ptr<const LaneResidues> vector_;  // immutable once built, so shared by copies
};

}  // namespace vandrel
