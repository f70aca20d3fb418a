#include "cipher/long_record.hpp"

#include <algorithm>
#include <vector>

#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"

namespace vandrel {

Result<Block> decrypt_long_record(ByteSource& source, const RecordHeader& header,
                                  std::span<const BigInt> primes) {
  struct Slot {
    BigInt modulus;  // |p|
    BigInt half;     // floor(p / 2), as reveal_byte takes it
    BigInt residue;  // of the magnitude read so far, modulo |p|
    BigInt power;    // 2^(8 * bytes read so far) mod |p|
  };
  std::vector<Slot> slots(BLOCK_SIZE);
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    mpz_abs(slots[i].modulus.get(), primes[i].get());
    mpz_fdiv_q_2exp(slots[i].half.get(), primes[i].get(), 1);
    mpz_set_ui(slots[i].power.get(), 1);
  }
  std::vector<std::uint8_t> piece(std::min<std::size_t>(header.length, WHOLE_MAGNITUDE_BYTES));
  BigInt whole;
  BigInt reduced;
  for (std::uint32_t left = header.length; left > 0;) {
    const std::size_t count = std::min<std::size_t>(left, piece.size());
    if (Result<void> read = source.read_exact(std::span(piece).first(count)); !read.ok()) {
      return read.error();
    }
    left -= static_cast<std::uint32_t>(count);
    mpz_import(whole.get(), count, -1, 1, -1, 0, piece.data());
    for (Slot& slot : slots) {
      if (mpz_sgn(slot.modulus.get()) == 0) continue;  // fatal below, once the record is read
      mpz_tdiv_r(reduced.get(), whole.get(), slot.modulus.get());
      mpz_addmul(slot.residue.get(), reduced.get(), slot.power.get());
      mpz_tdiv_r(slot.residue.get(), slot.residue.get(), slot.modulus.get());
      mpz_mul_2exp(slot.power.get(), slot.power.get(), 8 * count);
      mpz_tdiv_r(slot.power.get(), slot.power.get(), slot.modulus.get());
    }
  }
  Block block{};
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    expect_nonzero_divisor(primes[i].get());
    // tdiv_r(c, p) = sgn(c) * (|c| mod |p|).
    if (header.negative) mpz_neg(slots[i].residue.get(), slots[i].residue.get());
    block[i] =
        reveal_byte_of_remainder(slots[i].residue.get(), primes[i].get(), slots[i].half.get());
  }
  return block;
}

}  // namespace vandrel
