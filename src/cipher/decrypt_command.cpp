#include "cipher/decrypt_command.hpp"

#include <optional>

#include "cipher/block_codec.hpp"
#include "cipher/command_files.hpp"
#include "cipher/fill.hpp"
#include "cipher/long_record.hpp"
#include "cipher/parallel_decrypt.hpp"
#include "cipher/plaintext_writer.hpp"
#include "cipher/usable_key.hpp"
#include "cipher/whole_ciphertext.hpp"
#include "key/key_file.hpp"
#include "record/buffered_file.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

// The block of the next record, read into `record`; none where the ciphertext ends cleanly, with
// no byte of a further record. A long record is decrypted as it streams in, never held whole.
Result<std::optional<Block>> next_block(ByteSource& source, BlockDecryptor& decryptor,
                                        BigInt& record) {
  Result<bool> at_end = source.at_end();
  if (!at_end.ok()) return at_end.error();
  if (at_end.value()) return std::optional<Block>();
  Result<RecordHeader> header = read_record_header(source);
  if (!header.ok()) return header.error();
  if (header.value().length > LONG_RECORD_BYTES) {
    Result<Block> block = decrypt_long_record(source, header.value(), decryptor.primes());
    if (!block.ok()) return block.error();
    return std::optional<Block>(block.value());
  }
  if (Result<void> read = read_magnitude_into(source, header.value(), record); !read.ok()) {
    return read.error();
  }
  return std::optional<Block>(decryptor.decrypt(record.get()));
}

// Whether OUTPUT is a regular file with content that emptying it would destroy.
Result<bool> holds_bytes(const FileDescriptor& output) {
  Result<struct stat> status = output.status();
  if (!status.ok()) return status.error();
  return S_ISREG(status.value().st_mode) && !output.standing() && status.value().st_size > 0;
}

}  // namespace

Result<std::optional<Block>> decrypt_first_block(ByteSource& ciphertext,
                                                 BlockDecryptor& decryptor) {
  BigInt record;
  return next_block(ciphertext, decryptor, record);
}

Result<void> decrypt_stream(ByteSource& ciphertext, ByteSink& plaintext, BlockDecryptor& decryptor,
                            std::optional<Block> pending) {
  PlaintextWriter blocks(plaintext, pending);
  BigInt record;
  while (true) {
    // The record is decrypted before the block held is written.
    Result<std::optional<Block>> block = next_block(ciphertext, decryptor, record);
    if (!block.ok()) return blocks.fail(block.error());
    if (!block.value()) return blocks.finish();
    if (Result<void> written = blocks.add(*block.value()); !written.ok()) return written;
  }
}

Result<void> decrypt_file(const std::string& input, const std::string& output,
                          const std::string& key_path, const PipelineShape& shape,
                          const std::function<void()>& confine) {
  Result<CommandFiles> files = open_command_files(input, output, key_path);
  if (!files.ok()) return files.error();
  if (confine) confine();
  BufferedReader ciphertext(std::move(files.value().input));
  FileDescriptor output_file = std::move(files.value().output);
  BufferedReader key_source(std::move(files.value().key));

  Result<Key> key = read_key_file(key_source);
  if (!key.ok()) return key.error();
  expect_key_carries_bytes(key.value());
  BlockDecryptor decryptor(key.value().primes);
  // An OUTPUT that holds a file keeps it unless the whole of a regular INPUT decrypts: it is
  // looked over first (swapped arguments, a wrong key, a cut ciphertext). Otherwise an INPUT that
  // is not a ciphertext at all fails on its first record, before OUTPUT loses its content.
  Result<bool> holds = holds_bytes(output_file);
  if (!holds.ok()) return holds.error();
  if (holds.value()) {
    if (Result<void> whole = check_whole_ciphertext(ciphertext.file(), decryptor); !whole.ok()) {
      return whole;
    }
  }
  Result<std::optional<Block>> first = decrypt_first_block(ciphertext, decryptor);
  if (!first.ok()) return first.error();
  // No record at all: nothing was decrypted, so OUTPUT keeps what it holds.
  if (!first.value()) return no_fill_block_error();
  if (Result<void> emptied = output_file.empty_if_regular(); !emptied.ok()) return emptied;
  BufferedWriter plaintext(std::move(output_file));
  // Keys outside the kernel (hand-made ones) stay on one thread, with every diagnostic as it is.
  if (shape.threads <= 1 || !decryptor.has_kernel()) {
    return decrypt_stream(ciphertext, plaintext, decryptor, first.value());
  }
  return decrypt_in_chunks(ciphertext, plaintext, decryptor, first.value(), shape, [&] {
    return decrypt_stream(ciphertext, plaintext, decryptor, first.value());
  });
}

}  // namespace vandrel
