#include "cipher/parallel_decrypt.hpp"

#include <memory>
#include <vector>

#include "base/ordered_pool.hpp"
#include "cipher/block_codec.hpp"
#include "cipher/long_record.hpp"
#include "cipher/plaintext_writer.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

struct DecryptChunk {
  std::vector<std::uint8_t> magnitudes;  // of every record, one after the other
  std::vector<std::size_t> ends;         // where each record's magnitude ends in `magnitudes`
  std::vector<std::uint8_t> negative;    // each record's sign
  // One per record; a long record's block is there already, decrypted as it was read.
  std::vector<std::optional<Block>> blocks;

  void clear() {
    magnitudes.clear();
    ends.clear();
    negative.clear();
    blocks.clear();
  }
};

// What one thread needs to decrypt a chunk: a decryptor and an integer of its own.
struct Worker {
  explicit Worker(std::span<const BigInt> primes) : decryptor(primes) {}

  void decrypt(DecryptChunk& chunk) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk.ends.size(); ++i) {
      if (!chunk.blocks[i]) {
        const std::span<const std::uint8_t> magnitude(chunk.magnitudes.data() + start,
                                                      chunk.ends[i] - start);
        set_integer(ciphertext, magnitude, chunk.negative[i] != 0);
        chunk.blocks[i] = decryptor.decrypt(ciphertext.get());
      }
      start = chunk.ends[i];
    }
  }

  BlockDecryptor decryptor;
  BigInt ciphertext;
};

// Splits the next record off the ciphertext into `chunk`; false where the ciphertext ends cleanly.
// A long record is decrypted here, as it streams in.
Result<bool> split_record(ByteSource& ciphertext, std::span<const BigInt> primes,
                          DecryptChunk& chunk) {
  Result<bool> at_end = ciphertext.at_end();
  if (!at_end.ok()) return at_end.error();
  if (at_end.value()) return false;
  Result<RecordHeader> header = read_record_header(ciphertext);
  if (!header.ok()) return header.error();
  std::optional<Block> ready;
  if (header.value().length > LONG_RECORD_BYTES) {
    Result<Block> block = decrypt_long_record(ciphertext, header.value(), primes);
    if (!block.ok()) return block.error();
    ready = block.value();
  } else if (Result<void> read = append_magnitude(ciphertext, header.value(), chunk.magnitudes);
             !read.ok()) {
    // The part of the cut record that was read is no record.
    chunk.magnitudes.resize(chunk.ends.empty() ? 0 : chunk.ends.back());
    return read.error();
  }
  chunk.ends.push_back(chunk.magnitudes.size());
  chunk.negative.push_back(header.value().negative ? 1 : 0);
  chunk.blocks.push_back(ready);
  return true;
}

}  // namespace

Result<void> decrypt_in_chunks(ByteSource& ciphertext, ByteSink& plaintext,
                               std::span<const BigInt> primes, std::optional<Block> pending,
                               const PipelineShape& shape) {
  Worker own(primes);
  PlaintextWriter blocks(plaintext, pending);
  // Made on this thread, before the workers start.
  std::vector<std::unique_ptr<Worker>> workers;
  std::unique_ptr<OrderedPool<DecryptChunk>> pool;
  std::vector<std::unique_ptr<DecryptChunk>> spare;
  std::size_t chunks_made = 0;
  bool last_read = false;
  Result<void> read_error;

  // Splits the next records off the ciphertext, up to its end or a failed read.
  const auto next_chunk = [&] {
    std::unique_ptr<DecryptChunk> chunk;
    if (spare.empty()) {
      chunk = std::make_unique<DecryptChunk>();
    } else {
      chunk = std::move(spare.back());
      spare.pop_back();
    }
    chunk->clear();
    while (chunk->ends.size() < shape.chunk_blocks &&
           chunk->magnitudes.size() < shape.chunk_bytes) {
      Result<bool> more = split_record(ciphertext, primes, *chunk);
      if (!more.ok()) read_error = more.error();
      if (!more.ok() || !more.value()) {
        last_read = true;
        break;
      }
    }
    ++chunks_made;
    return chunk;
  };
  const auto write = [&](std::unique_ptr<DecryptChunk> chunk) -> Result<void> {
    for (const std::optional<Block>& block : chunk->blocks) {
      if (Result<void> written = blocks.add(*block); !written.ok()) return written;
    }
    spare.push_back(std::move(chunk));
    return {};
  };

  while (!last_read || (pool && pool->in_flight() > 0)) {
    const std::size_t limit =
        pool ? shape.chunks_per_thread * std::max<std::size_t>(pool->threads(), 1) : 0;
    if (!last_read && (!pool || pool->in_flight() < limit)) {
      std::unique_ptr<DecryptChunk> chunk = next_chunk();
      if (!pool && chunks_made > shape.serial_chunks && shape.threads > 1 && !last_read) {
        for (std::size_t i = 0; i < shape.threads; ++i) {
          workers.push_back(std::make_unique<Worker>(primes));
        }
        pool = std::make_unique<OrderedPool<DecryptChunk>>(
            shape.threads,
            [&workers](DecryptChunk& job, std::size_t index) { workers[index]->decrypt(job); });
      }
      if (pool) {
        pool->submit(std::move(chunk));
        continue;
      }
      own.decrypt(*chunk);
      if (Result<void> written = write(std::move(chunk)); !written.ok()) return written;
      continue;
    }
    if (Result<void> written = write(pool->collect()); !written.ok()) return written;
  }
  if (!read_error.ok()) return blocks.fail(read_error.error());
  return blocks.finish();
}

}  // namespace vandrel
