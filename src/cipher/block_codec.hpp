// The block interface the encrypt and decrypt commands use: per-key set-up once, then one call per
// block that allocates nothing. The results are exactly those of block_reference: the fast
// kernels (encrypt_kernel, decrypt_kernel) where they apply (every key that genkey makes), and
// otherwise the same GMP operations as the reference, on integers allocated once.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/big_int.hpp"
#include "cipher/block.hpp"
#include "cipher/kernels/decrypt/decrypt_kernel.hpp"
#include "cipher/kernels/encrypt/encrypt_kernel.hpp"
#include "key/key.hpp"
#include "random/bounded_draws.hpp"
#include "random/random_state.hpp"
#include "record/integer_record.hpp"

namespace vandrel {

class BlockEncryptor {
 public:
  // Computes the CRT basis of the key's primes (see crt_init for its fatal paths). The fastest
  // method draws the noise in batches and sums on the vector units where it can; the scalar one
  // draws one value at a time and sums limb by limb. Both give the same ciphertexts.
  explicit BlockEncryptor(const Key& key, KernelMethod method = KernelMethod::Fastest);

  // Draws eight noise values from `random`, in byte order, and sets `ciphertext`.
  void encrypt(RandomState& random, const Block& block, BigInt& ciphertext);
  // The same ciphertext as its record, valid until the next call: made straight from the
  // kernel's limbs where the key goes through the kernel.
  EncodedRecord encrypt_record(RandomState& random, const Block& block);

  // Whether the key goes through the kernel; only then are hide and combine available. They
  // split encrypt in two: the ordered draws, then the arithmetic, which may run elsewhere.
  bool has_kernel() const { return kernel_.has_value(); }
  // Whether the kernel's multiply-accumulate runs on the vector units.
  bool vectorised() const { return kernel_ && kernel_->vectorised(); }
  // The eight draws for `block`, in byte order, as the hidden values v_i.
  void hide(RandomState& random, const Block& block, std::span<Int128, BLOCK_SIZE> values);
  // The same for each of `blocks` in turn: BLOCK_SIZE values per block, drawn in one pass.
  void hide(RandomState& random, std::span<const Block> blocks, std::span<Int128> values);
  // The ciphertext of the hidden values of one block.
  void combine(std::span<const Int128, BLOCK_SIZE> values, BigInt& ciphertext) {
    kernel_->combine(values, ciphertext);
  }
  // The kernel, for combine on another thread: it shares this one's per-key constants.
  const EncryptKernel& kernel() const { return *kernel_; }
  // The key's modulus: every ciphertext value's magnitude lies below it.
  mpz_srcptr modulus() const { return modulus_.get(); }

 private:
  void encrypt_general(const Block& block, BigInt& ciphertext);

  std::vector<BigInt> basis_;
  std::optional<EncryptKernel> kernel_;
  std::optional<BoundedDraws> batched_draws_;  // for hide, where the kernel is fastest
  BigInt modulus_;
  BigInt half_modulus_;
  BigInt noise_low_;
  BigInt noise_width_;
  std::array<BigInt, BLOCK_SIZE> draws_;
  BigInt ciphertext_;  // for encrypt_record without the kernel
  BigInt value_;
  BigInt product_;
};

class BlockDecryptor {
 public:
  explicit BlockDecryptor(std::span<const BigInt> primes,
                          KernelMethod method = KernelMethod::Fastest);

  // A decryptor for another thread: the per-key tables and primes are shared (read-only), the
  // scratch is its own.
  BlockDecryptor for_another_thread() const;

  // A key with a zero prime takes the fatal path here, on the first block.
  Block decrypt(mpz_srcptr ciphertext);

  // Whether the key goes through the decryption kernel (which never takes the fatal path), and
  // whether that takes the quotients.
  bool has_kernel() const { return shared_->kernel.has_value(); }
  bool by_quotients() const { return shared_->kernel && shared_->kernel->by_quotients(); }
  // The quotient step the kernel takes ("none" without one).
  const char* quotient_step() const {
    return shared_->kernel ? shared_->kernel->quotient_step() : "none";
  }
  // The blocks of this decryptor that the kernel's exact residues decided.
  std::uint64_t exact_blocks() const { return exact_blocks_; }

  std::span<const BigInt> primes() const { return shared_->primes; }

 private:
  struct Shared {
    std::optional<DecryptKernel> kernel;
    std::vector<BigInt> primes;
    std::vector<BigInt> half_primes;
  };

  explicit BlockDecryptor(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  Block decrypt_general(mpz_srcptr ciphertext);

  std::shared_ptr<const Shared> shared_;
  BigInt residue_;
  std::uint64_t exact_blocks_ = 0;
};

}  // namespace vandrel
