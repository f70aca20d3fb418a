#include "cipher/parallel_encrypt.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/ordered_pool.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

struct EncryptChunk {
  std::vector<Int128> values;  // BLOCK_SIZE hidden values per block, drawn in order
  std::vector<std::uint8_t> records;
};

// The records of a chunk's hidden values. `encryptor` and `scratch` belong to the calling thread.
void encode(EncryptChunk& chunk, BlockEncryptor& encryptor, BigInt& scratch) {
  chunk.records.clear();
  for (std::size_t at = 0; at < chunk.values.size(); at += BLOCK_SIZE) {
    encryptor.combine(std::span(chunk.values).subspan(at).first<BLOCK_SIZE>(), scratch);
    append_integer(scratch.get(), chunk.records);
  }
}

// What a worker thread needs of its own: the kernel keeps scratch space.
struct Worker {
  explicit Worker(const Key& key) : encryptor(key) {}
  BlockEncryptor encryptor;
  BigInt scratch;
};

}  // namespace

Result<void> encrypt_in_chunks(PlaintextBlocks& blocks, RandomState& random, const Key& key,
                               BlockEncryptor& encryptor, RecordWriter& ciphertext,
                               const PipelineShape& shape) {
  // A record is at most as long as the modulus, plus its header.
  const std::size_t record_bytes = mpz_size(key.modulus.get()) * sizeof(mp_limb_t) + 5;
  const std::size_t chunk_blocks =
      std::clamp<std::size_t>(shape.chunk_bytes / record_bytes, 1, shape.chunk_blocks);

  BigInt scratch;
  // Made on this thread, before the workers start: building a kernel may take the fatal path.
  std::vector<std::unique_ptr<Worker>> workers;
  std::unique_ptr<OrderedPool<EncryptChunk>> pool;
  std::vector<std::unique_ptr<EncryptChunk>> spare;
  std::size_t chunks_made = 0;
  bool last_read = false;
  Result<void> read_error;

  // Fills a chunk with the hidden values of the next blocks, up to the fill block or a failed read.
  const auto next_chunk = [&] {
    std::unique_ptr<EncryptChunk> chunk;
    if (spare.empty()) {
      chunk = std::make_unique<EncryptChunk>();
    } else {
      chunk = std::move(spare.back());
      spare.pop_back();
    }
    chunk->values.clear();
    Block block{};
    while (chunk->values.size() < chunk_blocks * BLOCK_SIZE) {
      Result<std::size_t> length = blocks.next(block);
      if (!length.ok()) {
        read_error = length.error();
        last_read = true;
        break;
      }
      chunk->values.resize(chunk->values.size() + BLOCK_SIZE);
      encryptor.hide(random, block, std::span(chunk->values).last<BLOCK_SIZE>());
      if (length.value() < BLOCK_SIZE) {
        last_read = true;
        break;
      }
    }
    ++chunks_made;
    return chunk;
  };
  const auto write = [&](std::unique_ptr<EncryptChunk> chunk) {
    Result<void> written = ciphertext.write_records(chunk->records);
    spare.push_back(std::move(chunk));
    return written;
  };

  while (!last_read || (pool && pool->in_flight() > 0)) {
    const std::size_t limit =
        pool ? shape.chunks_per_thread * std::max<std::size_t>(pool->threads(), 1) : 0;
    if (!last_read && (!pool || pool->in_flight() < limit)) {
      std::unique_ptr<EncryptChunk> chunk = next_chunk();
      if (!pool && chunks_made > shape.serial_chunks && shape.threads > 1 && !last_read) {
        for (std::size_t i = 0; i < shape.threads; ++i) {
          workers.push_back(std::make_unique<Worker>(key));
        }
        pool = std::make_unique<OrderedPool<EncryptChunk>>(
            shape.threads, [&workers](EncryptChunk& job, std::size_t index) {
              encode(job, workers[index]->encryptor, workers[index]->scratch);
            });
      }
      if (pool) {
        pool->submit(std::move(chunk));
        continue;
      }
      encode(*chunk, encryptor, scratch);
      if (Result<void> written = write(std::move(chunk)); !written.ok()) return written;
      continue;
    }
    if (Result<void> written = write(pool->collect()); !written.ok()) return written;
  }
  if (!read_error.ok()) return read_error;
  return ciphertext.finish();
}

}  // namespace vandrel
