#include "stream/parallel_decrypt.hpp"

#include <vector>

#include "cipher/block_codec.hpp"
#include "record/integer_record.hpp"
#include "stream/ciphertext_records.hpp"
#include "stream/plaintext_writer.hpp"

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

// What one thread needs to decrypt a chunk: a decryptor (sharing the key's tables) and an integer
// of its own.
struct Worker {
  explicit Worker(const BlockDecryptor& shared) : decryptor(shared.for_another_thread()) {}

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
Result<bool> split_record(ByteSource& ciphertext, std::span<const BigInt> primes,
                          DecryptChunk& chunk) {
  Result<std::optional<NextRecord>> record = read_next_record(ciphertext, primes);
  if (!record.ok()) return record.error();
  if (!record.value()) return false;
  const NextRecord& next = *record.value();
  if (!next.block) {
    const std::size_t before = chunk.magnitudes.size();
    if (Result<void> read = append_magnitude(ciphertext, next.header, chunk.magnitudes);
        !read.ok()) {
      chunk.magnitudes.resize(before);  // the part of the cut record that was read is no record
      return read.error();
    }
  }
  chunk.ends.push_back(chunk.magnitudes.size());
  chunk.negative.push_back(next.header.negative ? 1 : 0);
  chunk.blocks.push_back(next.block);
  return true;
}

}  // namespace

Result<bool> decrypt_in_chunks(ByteSource& ciphertext, ByteSink& plaintext,
                               const BlockDecryptor& decryptor, std::optional<Block> pending,
                               const PipelineShape& shape) {
  PlaintextWriter blocks(plaintext, pending);
  Result<void> read_error;
  const std::span<const BigInt> primes = decryptor.primes();
  Worker own(decryptor);

  const ChunkStages<DecryptChunk, Worker> stages{
      // The next records, split off the ciphertext up to its end or a failed read.
      .fill =
          [&](DecryptChunk& chunk) {
            chunk.clear();
            while (chunk.ends.size() < shape.chunk_blocks &&
                   chunk.magnitudes.size() < shape.chunk_bytes) {
              Result<bool> more = split_record(ciphertext, primes, chunk);
              if (!more.ok()) read_error = more.error();
              if (!more.ok() || !more.value()) return false;
            }
            return true;
          },
      .work = [](DecryptChunk& chunk, Worker& worker) { worker.decrypt(chunk); },
      .write = [&](DecryptChunk& chunk) -> Result<void> {
        for (const std::optional<Block>& block : chunk.blocks) {
          if (Result<void> written = blocks.add(*block); !written.ok()) return written;
        }
        return {};
      },
      .work_bytes = [](const DecryptChunk& chunk) { return chunk.magnitudes.size(); },
      // A chunk stops growing once past chunk_bytes, by at most one record that is not long.
      .prepare =
          [&](DecryptChunk& chunk) {
            chunk.magnitudes.reserve(shape.chunk_bytes + WHOLE_MAGNITUDE_BYTES);
            chunk.ends.reserve(shape.chunk_blocks);
            chunk.negative.reserve(shape.chunk_blocks);
            chunk.blocks.reserve(shape.chunk_blocks);
          },
      .make_worker =
          [&] {
            auto worker = std::make_unique<Worker>(decryptor);
            mpz_realloc2(worker->ciphertext.get(), mp_bitcnt_t{WHOLE_MAGNITUDE_BYTES} * 8);
            return worker;
          },
      .chunk_memory = shape.chunk_bytes + WHOLE_MAGNITUDE_BYTES +
                      shape.chunk_blocks * (sizeof(std::size_t) + 1 + sizeof(std::optional<Block>)),
      .worker_memory = WHOLE_MAGNITUDE_BYTES,
  };
  Result<bool> ran = run_in_chunks(shape, own, stages);
  if (!ran.ok() || !ran.value()) return ran;
  Result<void> done = read_error.ok() ? blocks.finish() : blocks.fail(read_error.error());
  if (!done.ok()) return done.error();
  return true;
}

}  // namespace vandrel
