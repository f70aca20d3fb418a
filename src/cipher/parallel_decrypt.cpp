#include "cipher/parallel_decrypt.hpp"

#include <memory>
#include <vector>

#include "base/ordered_pool.hpp"
#include "cipher/block_codec.hpp"
#include "cipher/fill.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

struct DecryptChunk {
  std::vector<std::uint8_t> magnitudes;  // of every record, one after the other
  std::vector<std::size_t> ends;         // where each record's magnitude ends in `magnitudes`
  std::vector<std::uint8_t> negative;    // each record's sign
  std::vector<Block> blocks;

  void clear() {
    magnitudes.clear();
    ends.clear();
    negative.clear();
  }
};

// What one thread needs to decrypt a chunk: a decryptor and an integer of its own.
struct Worker {
  explicit Worker(std::span<const BigInt> primes) : decryptor(primes) {}

  void decrypt(DecryptChunk& chunk) {
    chunk.blocks.resize(chunk.ends.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk.ends.size(); ++i) {
      const std::span<const std::uint8_t> magnitude(chunk.magnitudes.data() + start,
                                                    chunk.ends[i] - start);
      set_integer(ciphertext, magnitude, chunk.negative[i] != 0);
      chunk.blocks[i] = decryptor.decrypt(ciphertext.get());
      start = chunk.ends[i];
    }
  }

  BlockDecryptor decryptor;
  BigInt ciphertext;
};

}  // namespace

Result<void> decrypt_in_chunks(ByteSource& ciphertext, ByteSink& plaintext,
                               std::span<const BigInt> primes, std::optional<Block> pending,
                               const PipelineShape& shape) {
  Worker own(primes);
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
      Result<bool> at_end = ciphertext.at_end();
      if (at_end.ok() && at_end.value()) {
        last_read = true;
        break;
      }
      Result<bool> negative = at_end.ok() ? read_record_magnitude(ciphertext, chunk->magnitudes)
                                          : Result<bool>(at_end.error());
      if (!negative.ok()) {
        read_error = negative.error();
        last_read = true;
        // The part of the cut record that was read is no record.
        chunk->magnitudes.resize(chunk->ends.empty() ? 0 : chunk->ends.back());
        break;
      }
      chunk->ends.push_back(chunk->magnitudes.size());
      chunk->negative.push_back(negative.value() ? 1 : 0);
    }
    ++chunks_made;
    return chunk;
  };
  // Writes the chunk's blocks one behind: the block held before goes out whole.
  const auto write = [&](std::unique_ptr<DecryptChunk> chunk) -> Result<void> {
    for (const Block& block : chunk->blocks) {
      if (pending) {
        if (Result<void> written = plaintext.write_all(*pending); !written.ok()) return written;
      }
      pending = block;
    }
    chunk->blocks.clear();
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
  if (!read_error.ok()) {
    // None of the blocks so far is known to be the last: all of them are written whole.
    if (pending) static_cast<void>(plaintext.write_all(*pending));
    static_cast<void>(plaintext.flush());
    return read_error;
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

}  // namespace vandrel
