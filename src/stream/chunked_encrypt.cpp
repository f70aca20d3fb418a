#include "stream/chunked_encrypt.hpp"

#include <algorithm>
#include <vector>

#include "base/cache_line.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

// The command's thread fills one chunk while workers make the records of others: each chunk, and
// each of its buffers, on cache lines of its own.
struct alignas(CACHE_LINE_BYTES) EncryptChunk {
  LineVector<Block> plaintext;
  LineVector<Int128> values;  // BLOCK_SIZE hidden values per block, drawn in order
  std::vector<std::uint8_t> records;
  LineVector<std::size_t> ends;  // where each record ends in `records`
};

// What a thread needs of its own to make records: the kernel's scratch (its per-key constants are
// shared with the command's encryptor). Records are encoded straight from the kernel's limbs.
struct alignas(CACHE_LINE_BYTES) Worker {
  explicit Worker(const BlockEncryptor& encryptor)
      : kernel(encryptor.kernel().for_another_thread()) {}

  void encode(EncryptChunk& chunk) {
    chunk.records.clear();
    chunk.ends.clear();
    for (std::size_t at = 0; at < chunk.values.size(); at += BLOCK_SIZE) {
      const CrtKernel::SignedLimbs ciphertext =
          kernel.combine(std::span(chunk.values).subspan(at).first<BLOCK_SIZE>());
      chunk.ends.push_back(
          append_record(encode_record(ciphertext.magnitude, ciphertext.negative), chunk.records));
    }
  }

  CrtKernel kernel;
};

}  // namespace

Result<ChunkedRun> encrypt_chunked(PlaintextBlocks& blocks, RandomState& random,
                                   BlockEncryptor& encryptor, RecordWriter& ciphertext,
                                   const PipelineShape& shape) {
  const std::size_t record_bytes = longest_record_below(encryptor.modulus());
  const std::size_t chunk_blocks =
      std::clamp<std::size_t>(shape.chunk_bytes / record_bytes, 1, shape.chunk_blocks);
  Result<void> read_error;
  Worker own(encryptor);

  const ChunkStages<EncryptChunk, Worker> stages{
      // The next blocks, read in one read up to the fill block or a failed one, and their hidden
      // values, drawn in block order.
      .fill =
          [&](EncryptChunk& chunk) {
            chunk.values.clear();
            Result<PlaintextBlocks::Read> read = blocks.next(chunk.plaintext);
            if (!read.ok()) {
              read_error = read.error();
              return false;
            }
            const std::span<const Block> plaintext =
                std::span(chunk.plaintext).first(read.value().blocks);
            chunk.values.resize(plaintext.size() * BLOCK_SIZE);
            encryptor.hide(random, plaintext, chunk.values);
            return !read.value().last;
          },
      .work = [](EncryptChunk& chunk, Worker& worker) { worker.encode(chunk); },
      .write =
          [&](EncryptChunk& chunk) { return ciphertext.write_records(chunk.records, chunk.ends); },
      .write_anywhere = ciphertext.to_regular_file(),
      .work_bytes = [](const EncryptChunk& chunk) { return chunk.records.size(); },
      .prepare =
          [&](EncryptChunk& chunk) {
            chunk.plaintext.resize(chunk_blocks);
            chunk.values.reserve(chunk_blocks * BLOCK_SIZE);
            chunk.records.reserve(chunk_blocks * record_bytes);
            chunk.ends.reserve(chunk_blocks);
          },
      .make_worker = [&] { return std::make_unique<Worker>(encryptor); },
      .chunk_memory = chunk_blocks * (sizeof(Block) + BLOCK_SIZE * sizeof(Int128) + record_bytes +
                                      sizeof(std::size_t)),
      .worker_memory = own.kernel.scratch_bytes(),
  };
  Result<ChunkedRun> ran = run_in_chunks(shape, own, stages);
  if (!ran.ok() || ran.value() == ChunkedRun::NotStarted) return ran;
  // The records of every block before a failed read have been written; the writer leaves the
  // file cut.
  if (!read_error.ok()) return read_error.error();
  if (Result<void> finished = ciphertext.finish(); !finished.ok()) return finished.error();
  return ChunkedRun::Done;
}

}  // namespace vandrel
