#include "stream/decrypt_loop.hpp"

#include "record/integer_record.hpp"
#include "stream/chunked_decrypt.hpp"
#include "stream/ciphertext_records.hpp"
#include "stream/plaintext_writer.hpp"

namespace vandrel {
namespace {

// The block of the next record, its magnitude read straight into the limbs of `value`; none
// where the ciphertext ends cleanly. Where `bounds` are given, a record that encrypt never writes
// is found before it is decrypted (a long one, which streams in, by its header alone).
Result<OneRecord> next_block(ByteSource& ciphertext, BlockDecryptor& decryptor, BigInt& value,
                             const CiphertextBounds* bounds = nullptr) {
  Result<std::optional<NextRecord>> record =
      read_next_record(ciphertext, decryptor.primes(), bounds);
  if (!record.ok()) return record.error();
  if (!record.value()) return OneRecord{};
  if (!record.value()->possible) return OneRecord{std::nullopt, false};
  if (record.value()->block) return OneRecord{record.value()->block};
  if (Result<void> read = read_magnitude_into(ciphertext, record.value()->header, value);
      !read.ok()) {
    return read.error();
  }
  if (bounds != nullptr && !bounds->value_possible(value.get())) {
    return OneRecord{std::nullopt, false};
  }
  return OneRecord{decryptor.decrypt(value.get())};
}

}  // namespace

Result<OneRecord> decrypt_one_record(ByteSource& ciphertext, BlockDecryptor& decryptor,
                                     const CiphertextBounds* bounds) {
  BigInt value;
  return next_block(ciphertext, decryptor, value, bounds);
}

Result<void> decrypt_serial(ByteSource& ciphertext, ByteSink& plaintext, BlockDecryptor& decryptor,
                            std::optional<Block> pending) {
  PlaintextWriter blocks(plaintext, pending);
  BigInt value;
  while (true) {
    // The record is decrypted before the block held is written.
    Result<OneRecord> record = next_block(ciphertext, decryptor, value);
    if (!record.ok()) return blocks.fail(record.error());
    if (!record.value().block) return blocks.finish();
    if (Result<void> written = blocks.add(*record.value().block); !written.ok()) return written;
  }
}

Result<void> decrypt_loop(ByteSource& ciphertext, ByteSink& plaintext, BlockDecryptor& decryptor,
                          std::optional<Block> pending, const PipelineShape& shape,
                          bool by_position) {
  if (shape.threads > 1 && decryptor.has_kernel()) {
    Result<ChunkedRun> ran =
        decrypt_chunked(ciphertext, plaintext, decryptor, pending, shape, by_position);
    if (!ran.ok()) return ran.error();
    if (ran.value() == ChunkedRun::Done) return {};
  }
  return decrypt_serial(ciphertext, plaintext, decryptor, pending);
}

}  // namespace vandrel
