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
  PlaintextWriter blocks(plaintext, pending);
  Result<void> read_error;
  Worker own(primes);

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
      .make_worker = [primes] { return std::make_unique<Worker>(primes); },
  };
  if (Result<void> written = run_in_chunks(shape, own, steps); !written.ok()) return written;
  if (!read_error.ok()) return blocks.fail(read_error.error());
  return blocks.finish();
}

}  // namespace vandrel
