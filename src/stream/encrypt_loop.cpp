#include "stream/encrypt_loop.hpp"

#include "stream/parallel_encrypt.hpp"

namespace vandrel {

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

Result<void> encrypt_blocks(PlaintextBlocks& blocks, RandomState& random, const Key& key,
                            BlockEncryptor& encryptor, RecordWriter& ciphertext,
                            const PipelineShape& shape) {
  if (shape.threads > 1 && encryptor.has_kernel()) {
    Result<bool> ran = encrypt_in_chunks(blocks, random, key, encryptor, ciphertext, shape);
    if (!ran.ok()) return ran.error();
    if (ran.value()) return {};
  }
  return encrypt_record_by_record(blocks, random, encryptor, ciphertext);
}

}  // namespace vandrel
