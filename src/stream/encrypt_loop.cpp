/*
 * Turns plaintext blocks into ciphertext records, in chunks where the shape and the key allow it
 * and serially otherwise. Both ways use the same source, random state and writer, so the serial
 * loop may take over only while nothing has been read or written. That holds after NotStarted; an
 * error is returned instead.
 */
#include "stream/encrypt_loop.hpp"

#include <array>
#include <span>

#include "stream/chunked_encrypt.hpp"

namespace vandrel {

Result<void> encrypt_serial(PlaintextBlocks& blocks, RandomState& random, BlockEncryptor& encryptor,
                            RecordWriter& ciphertext) {
  // Reads of 512 bytes: a call per block cost more than the draws of a block.
  constexpr std::size_t RUN_BLOCKS = 64;
  std::array<Block, RUN_BLOCKS> run{};
  while (true) {
    Result<PlaintextBlocks::Read> read = blocks.next(run);
    if (!read.ok()) return read.error();
    // Only the blocks just read count: after a short last run, the rest of the array still holds
    // older plaintext.
    for (const Block& block : std::span(run).first(read.value().blocks)) {
      if (Result<void> written = ciphertext.write(encryptor.encrypt_record(random, block));
          !written.ok()) {
        return written;
      }
    }
    if (read.value().last) return ciphertext.finish();
  }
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
