// The exact residues of decryption, on GMP's limbs: |c| mod p for each prime of exactly four
// limbs, with no division. It decides every block whose quotients are in doubt, and it is the
// kernel's scalar method, which the tests compare with the quotients.
//
// For each prime a table holds 2^(64j) * 2^256 mod p for every limb position j. The sum X of
// limb_j(|c|) * table_j, gathered in one column of whole 128-bit products per table limb, is
// congruent to |c| * 2^256 and below 2^256 * p, so one Montgomery reduction by 2^256 and at most
// one subtraction of p give |c| mod p exactly.
#pragma once

#include <gmp.h>

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "cipher/block.hpp"

namespace vandrel {

class ExactResidues {
 public:
  static constexpr std::size_t TABLE_LIMBS = 64;
  static constexpr std::size_t PRIME_LIMBS = 4;
  using Residue = std::array<mp_limb_t, PRIME_LIMBS>;

  // None unless every prime is odd, positive and exactly four limbs long.
  static std::optional<ExactResidues> for_primes(std::span<const BigInt> primes);

  // out[i] = |c| mod p_i for the limbs of |c| (at most TABLE_LIMBS), one per prime.
  void residues(std::span<const mp_limb_t> magnitude, std::span<Residue> out) const;

  // The block of the ciphertext of `magnitude` (at most TABLE_LIMBS limbs) and sign.
  Block decrypt(std::span<const mp_limb_t> magnitude, bool negative) const;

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

  std::vector<Prime> primes_;
};

}  // namespace vandrel
