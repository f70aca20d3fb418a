#include "cipher/parallel_decrypt.hpp"

#include <vector>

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
                               const BlockDecryptor& decryptor, std::optional<Block> pending,
                               const PipelineShape& shape,
                               const std::function<Result<void>()>& alone) {
  PlaintextWriter blocks(plaintext, pending);
  Result<void> read_error;
  bool went_alone = false;
  const std::span<const BigInt> primes = decryptor.primes();
  Worker own(decryptor);

  const ChunkSteps<DecryptChunk, Worker> steps{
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
            chunk.magnitudes.reserve(shape.chunk_bytes + LONG_RECORD_BYTES);
            chunk.ends.reserve(shape.chunk_blocks);
            chunk.negative.reserve(shape.chunk_blocks);
            chunk.blocks.reserve(shape.chunk_blocks);
          },
      .make_worker =
          [&] {
            auto worker = std::make_unique<Worker>(decryptor);
            mpz_realloc2(worker->ciphertext.get(), mp_bitcnt_t{LONG_RECORD_BYTES} * 8);
            return worker;
          },
      .alone =
          [&] {
            went_alone = true;
            return alone();
          },
      .chunk_memory = shape.chunk_bytes + LONG_RECORD_BYTES +
                      shape.chunk_blocks * (sizeof(std::size_t) + 1 + sizeof(std::optional<Block>)),
      .worker_memory = LONG_RECORD_BYTES,
  };
  Result<void> written = run_in_chunks(shape, own, steps);
  if (went_alone || !written.ok()) return written;
  if (!read_error.ok()) return blocks.fail(read_error.error());
  return blocks.finish();
}

}  // namespace vandrel
