#include "commands/encrypt_command.hpp"

#include <limits>
#include <optional>

#include "cipher/block_codec.hpp"
#include "commands/command_files.hpp"
#include "io/buffered_file.hpp"
#include "io/disk_room.hpp"
#include "io/file_range.hpp"
#include "record/integer_record.hpp"
#include "record/record_writer.hpp"
#include "stream/encrypt_loop.hpp"
#include "stream/plaintext_blocks.hpp"

namespace vandrel {
namespace {

// The most bytes the ciphertext of `size` plaintext bytes can take: one record per block and the
// fill block, each at most as long as the modulus. Saturates where it would overflow.
std::uint64_t most_ciphertext_bytes(std::uint64_t size, mpz_srcptr modulus) {
  const std::uint64_t record = longest_record_below(modulus);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(size / BLOCK_SIZE + 1, record, &bytes)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

}  // namespace

Result<void> encrypt_file(const std::string& input, const std::string& output,
                          const std::string& key_path, const SeedSource& seeds,
                          const PipelineShape& shape, const ConfineHook& confine) {
  Result<CommandStart> start = start_command(input, output, key_path, confine);
  if (!start.ok()) return start.error();
  BufferedReader& plaintext = start.value().input;
  FileDescriptor& output_file = start.value().output;
  const Key& key = start.value().key;
  // The plaintext's length, taken once the key has been read; none for a stream read to its end.
  Result<std::optional<FileRange>> input_range = readable_range(plaintext.file());
  if (!input_range.ok()) return input_range.error();
  std::optional<std::uint64_t> size;
  if (input_range.value()) size = input_range.value()->length;
  Result<SeedBytes> seed = seeds();
  if (!seed.ok()) return seed.error();
  BlockEncryptor encryptor(key);

  // A run from a file with a size knows the room its ciphertext needs: a file system or a disk
  // without it fails the run now, not hours in with OUTPUT already lost. Room is held on a file
  // system only (a disk's blocks are all there already).
  Result<struct stat> output_status = output_file.status();
  if (!output_status.ok()) return output_status.error();
  const mode_t output_type = output_status.value().st_mode;
  std::optional<std::uint64_t> room;
  if (size && (S_ISREG(output_type) || S_ISBLK(output_type)) && !output_file.standing()) {
    const std::uint64_t bound = most_ciphertext_bytes(*size, key.modulus.get());
    if (Result<void> checked = check_room(output_file, bound); !checked.ok()) return checked;
    if (S_ISREG(output_type)) room = bound;
  }

  // INPUT can be read (a directory cannot), or has ended.
  if (Result<bool> first_read = plaintext.at_end(); !first_read.ok()) return first_read.error();

  // Everything likely to fail has been passed: only now does an existing OUTPUT lose its content.
  RecordWriter ciphertext(std::move(output_file));
  if (Result<void> started = ciphertext.start(room); !started.ok()) return started;
  RandomState random(seed.value());
  PlaintextBlocks blocks(plaintext, size);
  Result<void> encrypted = encrypt_loop(blocks, random, encryptor, ciphertext, shape);
  if (encrypted.ok()) start.value().created_output.keep();
  return encrypted;
}

}  // namespace vandrel
