#include "cipher/decrypt_command.hpp"

#include <optional>

#include "cipher/block_codec.hpp"
#include "cipher/command_files.hpp"
#include "cipher/fill.hpp"
#include "cipher/parallel_decrypt.hpp"
#include "key/key_file.hpp"
#include "record/buffered_file.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

// Reads the next record into `record`; false where the ciphertext ends cleanly, with no byte of a
// further record.
Result<bool> next_record(ByteSource& source, BigInt& record) {
  Result<bool> at_end = source.at_end();
  if (!at_end.ok()) return at_end.error();
  if (at_end.value()) return false;
  if (Result<void> read = read_integer_into(source, record); !read.ok()) return read.error();
  return true;
}

}  // namespace

Result<std::optional<Block>> decrypt_first_block(ByteSource& ciphertext,
                                                 BlockDecryptor& decryptor) {
  BigInt record;
  Result<bool> more = next_record(ciphertext, record);
  if (!more.ok()) return more.error();
  if (!more.value()) return std::optional<Block>();
  return std::optional<Block>(decryptor.decrypt(record.get()));
}

Result<void> decrypt_stream(ByteSource& ciphertext, ByteSink& plaintext, BlockDecryptor& decryptor,
                            std::optional<Block> pending) {
  // Blocks are written one record behind, so that the last one can lose its fill once the
  // ciphertext turns out to end.
  BigInt record;
  while (true) {
    Result<bool> more = next_record(ciphertext, record);
    if (!more.ok()) {
      // None of the blocks so far is known to be the last: all of them are written whole.
      if (pending) static_cast<void>(plaintext.write_all(*pending));
      static_cast<void>(plaintext.flush());
      return more.error();
    }
    if (!more.value()) break;
    const Block block = decryptor.decrypt(record.get());
    if (pending) {
      if (Result<void> written = plaintext.write_all(*pending); !written.ok()) return written;
    }
    pending = block;
  }
  if (pending) {
    const std::size_t length = unfilled_length(*pending);
    if (Result<void> written = plaintext.write_all(std::span(*pending).first(length));
        !written.ok()) {
      return written;
    }
  }
  return plaintext.flush();
}

Result<void> decrypt_file(const std::string& input, const std::string& output,
                          const std::string& key_path, const PipelineShape& shape) {
  Result<CommandFiles> files = open_command_files(input, output, key_path);
  if (!files.ok()) return files.error();
  BufferedReader ciphertext(std::move(files.value().input));
  FileDescriptor output_file = std::move(files.value().output);
  BufferedReader key_source(std::move(files.value().key));

  Result<Key> key = read_key_file(key_source);
  if (!key.ok()) return key.error();
  BlockDecryptor decryptor(key.value().primes);
  // An INPUT that is not a ciphertext at all (arguments swapped, a wrong file) fails here, on its
  // first record, before an existing OUTPUT loses its content.
  Result<std::optional<Block>> first = decrypt_first_block(ciphertext, decryptor);
  if (!first.ok()) return first.error();
  if (Result<void> emptied = output_file.empty_if_regular(); !emptied.ok()) return emptied;
  BufferedWriter plaintext(std::move(output_file));
  // Keys outside the kernel (hand-made ones) stay on one thread, with every diagnostic as it is.
  if (shape.threads <= 1 || !decryptor.has_kernel()) {
    return decrypt_stream(ciphertext, plaintext, decryptor, first.value());
  }
  return decrypt_in_chunks(ciphertext, plaintext, key.value().primes, first.value(), shape);
}

}  // namespace vandrel
