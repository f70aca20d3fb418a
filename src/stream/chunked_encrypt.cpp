#include "stream/chunked_encrypt.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "base/cache_line.hpp"
#include "record/integer_record.hpp"

namespace vandrel {
namespace {

// The command's thread fills one chunk while workers make the records of others: each chunk, and
// each of its buffers, on cache lines of its own.
struct alignas(CACHE_LINE_BYTES) EncryptChunk {
  LineVector<Block> plaintext;
  // BLOCK_SIZE hidden values per block, drawn in order: sized once at the chunk's cap; `blocks`
  // says how many are drawn.
  LineVector<Int128> values;
  std::size_t blocks = 0;
  std::vector<std::uint8_t> records;
  LineVector<std::size_t> ends;  // where each record ends in `records`
};

// What a thread needs of its own to make records: the kernel's scratch (its per-key constants are
// shared with the command's encryptor). Records are encoded straight from the kernel's limbs.
struct alignas(CACHE_LINE_BYTES) EncryptWorker {
  explicit EncryptWorker(const BlockEncryptor& encryptor)
      : kernel(encryptor.kernel().for_another_thread()) {}

  void encode(EncryptChunk& chunk) {
    chunk.records.clear();
    chunk.ends.clear();
    for (std::size_t at = 0; at < chunk.blocks * BLOCK_SIZE; at += BLOCK_SIZE) {
      const EncryptKernel::SignedLimbs ciphertext =
          kernel.combine(std::span(chunk.values).subspan(at).first<BLOCK_SIZE>());
      chunk.ends.push_back(
          append_record(encode_record(ciphertext.magnitude, ciphertext.negative), chunk.records));
    }
  }

  EncryptKernel kernel;
};

// The stages of encrypt's chunked run (see chunked_run.hpp).
class EncryptStages {
 public:
  using Chunk = EncryptChunk;
  using Worker = EncryptWorker;

  EncryptStages(PlaintextBlocks& blocks, RandomState& random, BlockEncryptor& encryptor,
                RecordWriter& ciphertext, const PipelineShape& shape)
      : blocks_(blocks),
        random_(random),
        encryptor_(encryptor),
        ciphertext_(ciphertext),
        record_bytes_(longest_record_below(encryptor.modulus())),
        // A power of two: a chunk's plaintext then never straddles one of the reader's 64 KiB
        // reads, so a read that fails ends the run after the same blocks on any number of
        // processors.
        chunk_blocks_(std::bit_floor(
            std::clamp<std::size_t>(shape.chunk_bytes / record_bytes_, 1, shape.chunk_blocks))) {}

  // The next blocks, read in one read up to the fill block or a failed one, and their hidden
  // values, drawn in block order.
  bool fill(EncryptChunk& chunk) {
    chunk.blocks = 0;
    Result<PlaintextBlocks::Read> read = blocks_.next(chunk.plaintext);
    if (!read.ok()) {
      read_error_ = read.error();
      return false;
    }
    chunk.blocks = read.value().blocks;
    // Zeroed first, though the draws write every value: the one pass of stores brings the lines
    // in, and the draws' scattered stores then find them (without it, encrypt on two processors
    // measured 3 % slower).
    std::fill_n(chunk.values.begin(), chunk.blocks * BLOCK_SIZE, Int128{});
    encryptor_.hide(random_, std::span(chunk.plaintext).first(chunk.blocks),
                    std::span(chunk.values).first(chunk.blocks * BLOCK_SIZE));
    return !read.value().last;
  }
  void work(EncryptChunk& chunk, EncryptWorker& worker) const { worker.encode(chunk); }
  Result<void> write(EncryptChunk& chunk) {
    return ciphertext_.write_records(chunk.records, chunk.ends);
  }
  bool write_anywhere() const { return ciphertext_.to_regular_file(); }
  std::size_t work_bytes(const EncryptChunk& chunk) const { return chunk.records.size(); }
  void prepare(EncryptChunk& chunk) const {
    chunk.plaintext.resize(chunk_blocks_);
    chunk.values.resize(chunk_blocks_ * BLOCK_SIZE);
    chunk.records.reserve(chunk_blocks_ * record_bytes_);
    chunk.ends.reserve(chunk_blocks_);
  }
  std::unique_ptr<EncryptWorker> make_worker() const {
    return std::make_unique<EncryptWorker>(encryptor_);
  }
  std::size_t chunk_memory() const {
    return chunk_blocks_ *
           (sizeof(Block) + BLOCK_SIZE * sizeof(Int128) + record_bytes_ + sizeof(std::size_t));
  }
  std::size_t worker_memory() const { return encryptor_.kernel().scratch_bytes(); }

  const Result<void>& read_error() const { return read_error_; }

 private:
  PlaintextBlocks& blocks_;
  RandomState& random_;
  BlockEncryptor& encryptor_;
  RecordWriter& ciphertext_;
  std::size_t record_bytes_;
  std::size_t chunk_blocks_;
  Result<void> read_error_;
};

}  // namespace

Result<ChunkedRun> encrypt_chunked(PlaintextBlocks& blocks, RandomState& random,
                                   BlockEncryptor& encryptor, RecordWriter& ciphertext,
                                   const PipelineShape& shape) {
  EncryptStages stages(blocks, random, encryptor, ciphertext, shape);
  EncryptWorker own(encryptor);
  Result<ChunkedRun> ran = run_in_chunks(shape, own, stages);
  if (!ran.ok() || ran.value() == ChunkedRun::NotStarted) return ran;
  // The records of every block before a failed read have been written; the writer leaves the
  // file cut.
  if (!stages.read_error().ok()) return stages.read_error().error();
  if (Result<void> finished = ciphertext.finish(); !finished.ok()) return finished.error();
  return ChunkedRun::Done;
}

}  // namespace vandrel
