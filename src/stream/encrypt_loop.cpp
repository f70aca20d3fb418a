#include "stream/encrypt_loop.hpp"

#include "stream/chunked_encrypt.hpp"

namespace vandrel {

Result<void> encrypt_serial(PlaintextBlocks& blocks, RandomState& random, BlockEncryptor& encryptor,
                            RecordWriter& ciphertext) {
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

Result<void> encrypt_loop(PlaintextBlocks& blocks, RandomState& random, BlockEncryptor& encryptor,
                          RecordWriter& ciphertext, const PipelineShape& shape) {
  if (shape.threads > 1 && encryptor.has_kernel()) {
    Result<ChunkedRun> ran = encrypt_chunked(blocks, random, encryptor, ciphertext, shape);
    if (!ran.ok()) return ran.error();
    if (ran.value() == ChunkedRun::Done) return {};
  }
  return encrypt_serial(blocks, random, encryptor, ciphertext);
}

}  // namespace vandrel
