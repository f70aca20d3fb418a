/*
 * Encrypts and decrypts blocks with the key-dependent values worked out once, in the constructors.
 * Encryption first draws the noise for each byte, then sums the hidden values against the CRT
 * basis: in 128-bit integers when a kernel exists, otherwise in GMP integers held as members.
 * Decryption asks the kernel first and goes to the GMP path when there is no kernel or it gives no
 * answer. The scratch members are overwritten from block to block, so one object serves one thread
 * at a time.
 */
#include "cipher/block_codec.hpp"

#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"

namespace vandrel {
namespace {

// hide_byte in 128 bits: v = (x + low) * 256 + b for a draw x in [0, 2^73 - 1), where
// low = 1 - 2^72, so |v| < 2^80.
Int128 hidden_value(UInt128 x, std::uint8_t byte) {
  // The offset is -low. A draw of 0 gives noise 1 - 2^72, and the largest draw, 2^73 - 2, gives
  // 2^72 - 1; with byte 255 the latter makes v = 2^80 - 1.
  constexpr Int128 NOISE_OFFSET = (Int128{1} << NOISE_BITS) - 1;
  // Adding the byte after the multiplication keeps it recoverable under negative noise: noise -1
  // and byte 5 give -251, whose non-negative remainder by 256 is 5.
  return (static_cast<Int128>(x) - NOISE_OFFSET) * (Int128{1} << BYTE_BITS) + byte;
}

// Nothing is cut off, because a draw lies below 2^73 - 1.
Int128 hidden_value(mpz_srcptr draw, std::uint8_t byte) {
  return hidden_value(low_128_bits(draw), byte);
}

}  // namespace

// The kernel is built from basis_, so basis_ must stay declared before kernel_ in the class:
// members are initialised in declaration order.
BlockEncryptor::BlockEncryptor(const Key& key, KernelMethod method)
    : basis_(crt_init(key.primes, key.modulus.get())),
      kernel_(EncryptKernel::for_key(key.modulus.get(), basis_, method)) {
  mpz_set(modulus_.get(), key.modulus.get());
  expect_nonzero_divisor(modulus_.get());
  mpz_fdiv_q_2exp(half_modulus_.get(), modulus_.get(), 1);
  BigInt high;
  set_noise_bounds(noise_low_, high);
  // The width is 2^72 - (1 - 2^72) = 2^73 - 1, so a draw in [0, width) plus noise_low_ covers the
  // whole noise range.
  mpz_sub(noise_width_.get(), high.get(), noise_low_.get());
  if (kernel_ && method == KernelMethod::Fastest) {
    batched_draws_ = BoundedDraws::for_bound(noise_width_.get());
  }
}

void BlockEncryptor::encrypt(RandomState& random, const Block& block, BigInt& ciphertext) {
  if (!kernel_) {
    // One draw per byte, in byte order, as hide() draws them.
    for (BigInt& draw : draws_) random.draw_below(draw.get(), noise_width_.get());
    // encrypt_general takes its noise from draws_, so all eight draws must be made before this
    // call.
    encrypt_general(block, ciphertext);
    return;
  }
  std::array<Int128, BLOCK_SIZE> values;
  hide(random, block, values);
  kernel_->combine(values, ciphertext);
}

EncodedRecord BlockEncryptor::encrypt_record(RandomState& random, const Block& block) {
  if (!kernel_) {
    encrypt(random, block, ciphertext_);
    return encode_record(ciphertext_.get());
  }
  std::array<Int128, BLOCK_SIZE> values;
  hide(random, block, values);
  const EncryptKernel::SignedLimbs ciphertext = kernel_->combine(values);
  return encode_record(ciphertext.magnitude, ciphertext.negative);
}

void BlockEncryptor::hide(RandomState& random, const Block& block,
                          std::span<Int128, BLOCK_SIZE> values) {
  hide(random, std::span(&block, 1), values);
}

// Byte i of block b goes to index b * 8 + i, so byte 3 of block 2 is value 19; `values` must have
// room for eight entries per block.
void BlockEncryptor::hide(RandomState& random, std::span<const Block> blocks,
                          std::span<Int128> values) {
  if (batched_draws_) {
    static_assert(BoundedDraws::BATCH == BLOCK_SIZE);
    // The draws land where their values go (a signed and an unsigned integer of one type may
    // share their storage), and each becomes its value in place.
    const std::span<UInt128> draws(reinterpret_cast<UInt128*>(values.data()),
                                   blocks.size() * BLOCK_SIZE);
    batched_draws_->draw(random, draws);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
        // The draw is copied out first, since the assignment below overwrites the same storage.
        const UInt128 draw = draws[b * BLOCK_SIZE + i];
        values[b * BLOCK_SIZE + i] = hidden_value(draw, blocks[b][i]);
      }
    }
    return;
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
      random.draw_below(draws_[i].get(), noise_width_.get());
      values[b * BLOCK_SIZE + i] = hidden_value(draws_[i].get(), blocks[b][i]);
    }
  }
}

void BlockEncryptor::encrypt_general(const Block& block, BigInt& ciphertext) {
  mpz_set_ui(ciphertext.get(), 0);
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    mpz_add(value_.get(), draws_[i].get(), noise_low_.get());
    hide_byte(value_.get(), block[i]);
    // Each product is reduced before it is added, so the sum stays below eight times the modulus
    // in magnitude until the final reduction.
    add_crt_term(ciphertext.get(), value_.get(), basis_[i].get(), modulus_.get(), product_.get());
  }
  reduce_and_centre(ciphertext.get(), modulus_.get(), half_modulus_.get());
}

BlockDecryptor::BlockDecryptor(std::span<const BigInt> primes, KernelMethod method) {
  auto shared = std::make_shared<Shared>();
  shared->kernel = DecryptKernel::for_primes(primes, method);
  for (const BigInt& prime : primes) {
    BigInt copy;
    mpz_set(copy.get(), prime.get());
    BigInt half;
    // Rounds down, also for a negative prime: 1031 gives 515 and -1031 gives -516.
    mpz_fdiv_q_2exp(half.get(), prime.get(), 1);
    shared->primes.push_back(std::move(copy));
    shared->half_primes.push_back(std::move(half));
  }
  shared_ = std::move(shared);
}

// Only the shared pointer is copied; the new decryptor counts its exact blocks from zero.
BlockDecryptor BlockDecryptor::for_another_thread() const { return BlockDecryptor(shared_); }

Block BlockDecryptor::decrypt(mpz_srcptr ciphertext) {
  if (shared_->kernel) {
    // An empty result is not an error: the block is then decrypted by the general path below.
    if (const std::optional<DecryptKernel::Decrypted> decrypted =
            shared_->kernel->decrypt(ciphertext)) {
      if (decrypted->exact) ++exact_blocks_;
      return decrypted->block;
    }
  }
  return decrypt_general(ciphertext);
}

Block BlockDecryptor::decrypt_general(mpz_srcptr ciphertext) {
  Block block{};
  for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
    block[i] = reveal_byte(ciphertext, shared_->primes[i].get(), shared_->half_primes[i].get(),
                           residue_.get());
  }
  return block;
}

}  // namespace vandrel
