/*
 * Reduces a record's magnitude modulo each prime while it streams in, so that only the current
 * piece and a few small numbers per prime are held. add() must get the pieces in order from the
 * least significant, and block() comes last, turning the residues into bytes.
 */
#include "cipher/long_record.hpp"

#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"

namespace vandrel {

// The primes are only viewed, not copied, so they must outlive this object, and there must be at
// least BLOCK_SIZE of them.
LongRecord::LongRecord(std::span<const BigInt> primes) : primes_(primes), slots_(BLOCK_SIZE) {
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    mpz_abs(slots_[i].modulus.get(), primes[i].get());
    mpz_fdiv_q_2exp(slots_[i].half.get(), primes[i].get(), 1);
    mpz_set_ui(slots_[i].power.get(), 1);
  }
}

void LongRecord::add(std::span<const std::uint8_t> piece) {
  mpz_import(whole_.get(), piece.size(), -1, 1, -1, 0, piece.data());
  for (Slot& slot : slots_) {
    if (mpz_sgn(slot.modulus.get()) == 0) continue;  // fatal in block(), once the record is read
    mpz_tdiv_r(reduced_.get(), whole_.get(), slot.modulus.get());
    // The power moves on only after it is used, as it stands for the bytes before this piece. With
    // p = 7 and one-byte pieces 5 then 1 (c = 261), the residue is 5, the power 256 mod 7 = 4,
    // then 5 + 1 * 4 = 9 gives 2 = 261 mod 7.
    mpz_addmul(slot.residue.get(), reduced_.get(), slot.power.get());
    mpz_tdiv_r(slot.residue.get(), slot.residue.get(), slot.modulus.get());
    mpz_mul_2exp(slot.power.get(), slot.power.get(), 8 * piece.size());
    mpz_tdiv_r(slot.power.get(), slot.power.get(), slot.modulus.get());
  }
}

// Negation changes the stored residues in place, so call this once, after the last piece.
Block LongRecord::block(bool negative) {
  Block block{};
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    expect_nonzero_divisor(primes_[i].get());
    // tdiv_r(c, p) = sgn(c) * (|c| mod |p|).
    if (negative) mpz_neg(slots_[i].residue.get(), slots_[i].residue.get());
    block[i] =
        reveal_byte_of_remainder(slots_[i].residue.get(), primes_[i].get(), slots_[i].half.get());
  }
  return block;
}

}  // namespace vandrel
