#include "cipher/encrypt_command.hpp"

#include <limits>
#include <optional>

#include "cipher/block_codec.hpp"
#include "cipher/command_files.hpp"
#include "cipher/parallel_encrypt.hpp"
#include "cipher/plaintext_blocks.hpp"
#include "key/key_file.hpp"
#include "record/buffered_file.hpp"
#include "record/disk_room.hpp"
#include "record/integer_record.hpp"
#include "record/record_writer.hpp"

namespace vandrel {
namespace {

// Block by block, each record written as it is made.
Result<void> encrypt_record_by_record(PlaintextBlocks& blocks, RandomState& random,
                                      BlockEncryptor& encryptor, RecordWriter& ciphertext) {
  Block block{};
  BigInt record;
  while (true) {
    Result<std::size_t> length = blocks.next(block);
    if (!length.ok()) return length.error();
    encryptor.encrypt(random, block, record);
    if (Result<void> written = ciphertext.write(record.get()); !written.ok()) return written;
    if (length.value() < BLOCK_SIZE) break;
  }
  return ciphertext.finish();
}

// The most bytes the ciphertext of `size` plaintext bytes can take: one record per block and the
// fill block, each at most as long as the modulus. Saturates where it would overflow.
std::uint64_t most_ciphertext_bytes(std::uint64_t size, mpz_srcptr modulus) {
  const std::uint64_t record = RECORD_HEADER_SIZE + mpz_sizeinbase(modulus, 256);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(size / BLOCK_SIZE + 1, record, &bytes)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

}  // namespace

Result<void> encrypt_file(const std::string& input, const std::string& output,
                          const std::string& key_path, const SeedSource& seeds,
                          const PipelineShape& shape) {
  Result<CommandFiles> files = open_command_files(input, output, key_path);
  if (!files.ok()) return files.error();
  BufferedReader plaintext(std::move(files.value().input));
  FileDescriptor output_file = std::move(files.value().output);
  BufferedReader key_source(std::move(files.value().key));

  Result<Key> key = read_key_file(key_source);
  if (!key.ok()) return key.error();
  // The plaintext is as long as the file is once the key has been read. A regular file that
  // reports no size at all (those of /proc and /sys) is read to its end like a stream; for a
  // really empty file that gives the same empty plaintext.
  Result<struct stat> input_status = plaintext.file().status();
  if (!input_status.ok()) return input_status.error();
  std::optional<std::uint64_t> size;
  if (S_ISREG(input_status.value().st_mode) && input_status.value().st_size > 0) {
    size = static_cast<std::uint64_t>(input_status.value().st_size);
  }
  Result<SeedBytes> seed = seeds();
  if (!seed.ok()) return seed.error();
  BlockEncryptor encryptor(key.value());

  // A run between regular files knows the room its ciphertext needs: a file system without it
  // fails the run now, not hours in with OUTPUT already lost.
  Result<struct stat> output_status = output_file.status();
  if (!output_status.ok()) return output_status.error();
  std::optional<std::uint64_t> room;
  if (size && S_ISREG(output_status.value().st_mode)) {
    room = most_ciphertext_bytes(*size, key.value().modulus.get());
    if (Result<void> checked = check_room(output_file, *room); !checked.ok()) return checked;
  }

  // Everything likely to fail has been passed: only now does an existing OUTPUT lose its content.
  if (Result<void> emptied = output_file.empty_if_regular(); !emptied.ok()) return emptied;
  RecordWriter ciphertext(std::move(output_file));
  if (room) {
    if (Result<void> reserved = ciphertext.reserve(*room); !reserved.ok()) return reserved;
  }
  RandomState random(seed.value());
  PlaintextBlocks blocks(plaintext, size);
  // Keys outside the kernel (hand-made ones) stay on one thread, with every diagnostic as it is.
  if (shape.threads <= 1 || !encryptor.has_kernel()) {
    return encrypt_record_by_record(blocks, random, encryptor, ciphertext);
  }
  return encrypt_in_chunks(blocks, random, key.value(), encryptor, ciphertext, shape);
}

}  // namespace vandrel
