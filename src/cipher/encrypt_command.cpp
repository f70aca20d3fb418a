#include "cipher/encrypt_command.hpp"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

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

// File systems whose files report sizes that are not their content (a page, or 0).
bool sizes_are_not_content(const FileDescriptor& file) {
  struct statfs info {};
  if (::fstatfs(file.get(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC: return true;
    default: return false;
  }
}

// The plaintext's length, taken once the key has been read: the bytes of a regular file from
// where it is read (its start, or where standard input stands) to its end. None, for a stream
// read to its end: a pipe or device, a file that reports no size, and the files of pseudo file
// systems (procfs, sysfs and the like), whose sizes are not their content.
Result<std::optional<std::uint64_t>> plaintext_size(const FileDescriptor& file) {
  Result<struct stat> status = file.status();
  if (!status.ok()) return status.error();
  const std::optional<std::uint64_t> stream;
  if (!S_ISREG(status.value().st_mode) || status.value().st_size <= 0) return stream;
  if (sizes_are_not_content(file)) return stream;
  auto size = static_cast<std::uint64_t>(status.value().st_size);
  if (file.standing()) {
    const off_t at = ::lseek(file.get(), 0, SEEK_CUR);
    if (at < 0) return IoError::last_os_error();
    const auto offset = static_cast<std::uint64_t>(at);
    if (offset >= size) return stream;  // nothing left: read to the end, which is there
    size -= offset;
  }
  return std::optional<std::uint64_t>(size);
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
                          const PipelineShape& shape, const std::function<void()>& confine) {
  Result<CommandFiles> files = open_command_files(input, output, key_path);
  if (!files.ok()) return files.error();
  if (confine) confine();
  BufferedReader plaintext(std::move(files.value().input));
  FileDescriptor output_file = std::move(files.value().output);
  BufferedReader key_source(std::move(files.value().key));

  Result<Key> key = read_key_file(key_source);
  if (!key.ok()) return key.error();
  Result<std::optional<std::uint64_t>> input_size = plaintext_size(plaintext.file());
  if (!input_size.ok()) return input_size.error();
  const std::optional<std::uint64_t> size = input_size.value();
  Result<SeedBytes> seed = seeds();
  if (!seed.ok()) return seed.error();
  BlockEncryptor encryptor(key.value());

  // A run between regular files knows the room its ciphertext needs: a file system without it
  // fails the run now, not hours in with OUTPUT already lost.
  Result<struct stat> output_status = output_file.status();
  if (!output_status.ok()) return output_status.error();
  std::optional<std::uint64_t> room;
  if (size && S_ISREG(output_status.value().st_mode) && !output_file.standing()) {
    room = most_ciphertext_bytes(*size, key.value().modulus.get());
    if (Result<void> checked = check_room(output_file, *room); !checked.ok()) return checked;
  }

  // INPUT can be read (a directory cannot), or has ended.
  if (Result<bool> first_read = plaintext.at_end(); !first_read.ok()) return first_read.error();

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
  return encrypt_in_chunks(blocks, random, key.value(), encryptor, ciphertext, shape, [&] {
    return encrypt_record_by_record(blocks, random, encryptor, ciphertext);
  });
}

}  // namespace vandrel
