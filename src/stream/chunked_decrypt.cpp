#include "stream/chunked_decrypt.hpp"

#include <algorithm>
#include <new>
#include <vector>

#include "base/byte_buffer.hpp"
#include "base/cache_line.hpp"
#include "cipher/block_codec.hpp"
#include "io/file_range.hpp"
#include "io/memory_stream.hpp"
#include "record/integer_record.hpp"
#include "stream/ciphertext_records.hpp"
#include "stream/plaintext_writer.hpp"
#include "stream/record_pieces.hpp"

namespace vandrel {
namespace {

// Ciphertext as it was read, cut after a whole record: the records are found by their length
// fields on the command's thread, and a worker makes integers of their magnitudes where they lie.
// The command's thread fills one chunk while workers decrypt others: each chunk, and each of its
// buffers, on cache lines of its own (cache_line.hpp).
struct alignas(CACHE_LINE_BYTES) DecryptChunk {
  ByteBuffer bytes;                // whole records, one after the other
  LineVector<std::size_t> starts;  // where each record of `bytes` starts
  // The block of a long record that follows those of `bytes`, decrypted as it was read.
  std::optional<Block> long_block;
  LineVector<Block> blocks;  // the work: one per record of `bytes`, then the long one
  // Where the ciphertext is read by pieces: the piece that the work reads into `bytes` first,
  // and what its walk found, for the write to confirm.
  std::optional<std::uint64_t> piece;
  RecordPieces::Walked walked;

  void clear() {
    bytes.clear();
    starts.clear();
    long_block.reset();
    blocks.clear();
    piece.reset();
  }
};

// What one thread needs to decrypt a chunk: a decryptor (sharing the key's tables) and an integer
// of its own.
struct alignas(CACHE_LINE_BYTES) DecryptWorker {
  explicit DecryptWorker(const BlockDecryptor& shared) : decryptor(shared.for_another_thread()) {}

  void decrypt(DecryptChunk& chunk, const RecordPieces* pieces) {
    if (chunk.piece) chunk.walked = pieces->read(*chunk.piece, chunk.bytes, chunk.starts);
    decrypt_records(chunk);
  }

  void decrypt_records(DecryptChunk& chunk) {
    chunk.blocks.clear();
    for (const std::size_t start : chunk.starts) {
      const RecordHeader header = *header_at(chunk.bytes, start);
      set_integer(ciphertext,
                  std::span(chunk.bytes).subspan(start + RECORD_HEADER_SIZE, header.length),
                  header.negative);
      chunk.blocks.push_back(decryptor.decrypt(ciphertext.get()));
    }
    if (chunk.long_block) chunk.blocks.push_back(*chunk.long_block);
  }

  BlockDecryptor decryptor;
  BigInt ciphertext;
};

// The least that one read asks for, where records of very different sizes follow each other.
constexpr std::size_t MINIMUM_READ = std::size_t{16} << 10;

// Cuts the ciphertext into chunks of whole records. The ciphertext is read in large reads straight
// into a chunk; the bytes of a record that the read cut in two are carried over to the next chunk.
// Where it is read by position in pieces (`pieces`, with `rest` where they read), each chunk is a
// piece, which the work reads and walks; where the pieces stop, the ciphertext is read on in order
// from there.
class RecordSplitter {
 public:
  RecordSplitter(ByteSource& ciphertext, std::span<const BigInt> primes, const PipelineShape& shape,
                 RecordPieces* pieces = nullptr, std::optional<RestByPosition> rest = std::nullopt)
      : ciphertext_(&ciphertext),
        pieces_(pieces),
        rest_(rest),
        primes_(primes),
        chunk_blocks_(shape.chunk_blocks),
        chunk_bytes_(shape.chunk_bytes) {}

  // Room for the carried bytes of a record and reads up to chunk_bytes, and then for any record
  // that is not long to be completed.
  std::size_t capacity() const { return chunk_bytes_ + RECORD_HEADER_SIZE + WHOLE_MAGNITUDE_BYTES; }

  // Fills `chunk` with the next records; false where none may follow them, because the ciphertext
  // ended or a read failed (error() says which).
  bool fill(DecryptChunk& chunk) {
    chunk.clear();
    if (pieces_ != nullptr) {
      if (pieces_->more()) {
        chunk.piece = next_piece_++;
        return true;
      }
      if (!go_on_after_pieces()) return false;
    }
    chunk.bytes.assign(carried_.begin(), carried_.end());
    carried_.clear();
    std::size_t walked = 0;  // the end of the last whole record
    while (true) {
      walked = walk(chunk, walked);
      if (chunk.starts.size() == chunk_blocks_ || walked >= chunk_bytes_)
        return carry(chunk, walked);
      if (const std::optional<RecordHeader> next = header_at(chunk.bytes, walked);
          next && next->length > WHOLE_MAGNITUDE_BYTES) {
        return read_long_record(chunk, walked);
      }
      Result<std::size_t> got = read_more(chunk);
      if (!got.ok()) return fail(chunk, walked, got.error());
      if (got.value() == 0) {
        if (walked == chunk.bytes.size()) return false;  // the end, after a whole record
        return fail(chunk, walked, unexpected_end_error());
      }
    }
  }

  const Result<void>& error() const { return error_; }

  // Takes the memory of the bytes carried over at their most, so that splitting allocates
  // nothing once chunks are had.
  void reserve() { carried_.reserve(capacity()); }

 private:
  // Notes the whole records of `chunk` from `walked` on, up to chunk_blocks, and up to one that is
  // long; returns where the last of them ends.
  std::size_t walk(DecryptChunk& chunk, std::size_t walked) {
    const std::span<const std::uint8_t> bytes(chunk.bytes);
    while (chunk.starts.size() < chunk_blocks_) {
      const std::optional<RecordHeader> header = header_at(bytes, walked);
      if (!header || header->length > WHOLE_MAGNITUDE_BYTES ||
          record_end(walked, *header) > bytes.size()) {
        break;
      }
      chunk.starts.push_back(walked);
      typical_record_ = RECORD_HEADER_SIZE + header->length;
      walked = static_cast<std::size_t>(record_end(walked, *header));
    }
    return walked;
  }

  // Reads on into `chunk`: about as many bytes as the records that it still takes need, so that
  // little is carried over. Returns 0 at the end of the ciphertext.
  Result<std::size_t> read_more(DecryptChunk& chunk) {
    const std::size_t size = chunk.bytes.size();
    const std::size_t wanted =
        std::max((chunk_blocks_ - chunk.starts.size()) * typical_record_, MINIMUM_READ);
    const std::size_t count = std::min(wanted, capacity() - size);
    chunk.bytes.resize(size + count);
    Result<std::size_t> got = ciphertext_->read_up_to(std::span(chunk.bytes).subspan(size));
    chunk.bytes.resize(size + (got.ok() ? got.value() : 0));
    return got;
  }

  // Ends `chunk` after its last whole record; the bytes after it go to the next chunk.
  bool carry(DecryptChunk& chunk, std::size_t walked) {
    carried_.assign(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(walked), chunk.bytes.end());
    chunk.bytes.resize(walked);
    return true;
  }

  // Once the pieces have ended: whether the ciphertext goes on, in order from where they stopped.
  bool go_on_after_pieces() {
    const RecordPieces::Ending& ending = pieces_->ending();
    switch (ending.then) {
      case RecordPieces::Ending::Then::End: return false;
      case RecordPieces::Ending::Then::Failed: error_ = ending.error; return false;
      case RecordPieces::Ending::Then::StopAt: break;
    }
    const std::uint64_t end = rest_->end.value_or(UINT64_MAX);
    in_order_.emplace(*rest_->file, FileRange{ending.stop_at, end - ending.stop_at});
    ciphertext_ = &*in_order_;
    pieces_ = nullptr;
    return true;
  }

  // A long record starts at `walked`: it is read on from the bytes there, and decrypted as it
  // streams in; it ends the chunk.
  bool read_long_record(DecryptChunk& chunk, std::size_t walked) {
    PrefixedSource rest(std::span(chunk.bytes).subspan(walked), *ciphertext_);
    Result<std::optional<NextRecord>> record = read_next_record(rest, primes_);
    if (!record.ok()) return fail(chunk, walked, record.error());
    chunk.long_block = record.value()->block;
    carried_.assign(rest.left().begin(), rest.left().end());
    chunk.bytes.resize(walked);
    return true;
  }

  // The records before `walked` are decrypted and written; then the run ends with `error`.
  bool fail(DecryptChunk& chunk, std::size_t walked, IoError error) {
    chunk.bytes.resize(walked);
    error_ = std::move(error);
    return false;
  }

  ByteSource* ciphertext_;
  RecordPieces* pieces_;  // the ciphertext by pieces, until they stop
  std::uint64_t next_piece_ = 0;
  std::optional<RestByPosition> rest_;   // where the pieces read
  std::optional<RangeSource> in_order_;  // the rest after the pieces stopped
  std::span<const BigInt> primes_;
  std::size_t chunk_blocks_;
  std::size_t chunk_bytes_;
  std::size_t typical_record_ = std::size_t{1} << 10;  // the size of the last record walked
  std::vector<std::uint8_t> carried_;
  Result<void> error_;
};

// The stages of decrypt's chunked run (see chunked_run.hpp): the splitter fills, workers
// decrypt, the command's thread writes the blocks one record behind.
class DecryptStages {
 public:
  using Chunk = DecryptChunk;
  using Worker = DecryptWorker;

  DecryptStages(RecordSplitter& splitter, PlaintextWriter& blocks, const BlockDecryptor& decryptor,
                const PipelineShape& shape, RecordPieces* pieces)
      : splitter_(splitter),
        blocks_(blocks),
        decryptor_(decryptor),
        shape_(shape),
        pieces_(pieces),
        confirming_(pieces != nullptr ? make_worker() : nullptr) {}

  bool fill(DecryptChunk& chunk) { return splitter_.fill(chunk); }
  void work(DecryptChunk& chunk, DecryptWorker& worker) const { worker.decrypt(chunk, pieces_); }
  Result<void> write(DecryptChunk& chunk) {
    if (chunk.piece) {
      switch (pieces_->confirm(*chunk.piece, chunk.walked, chunk.bytes, chunk.starts)) {
        case RecordPieces::Confirmed::Taken: break;
        case RecordPieces::Confirmed::Walked: confirming_->decrypt_records(chunk); break;
        case RecordPieces::Confirmed::Void: return {};
      }
    }
    return blocks_.add(chunk.blocks);
  }
  bool write_anywhere() const { return false; }
  std::size_t work_bytes(const DecryptChunk& chunk) const { return chunk.bytes.size(); }
  void prepare(DecryptChunk& chunk) const {
    chunk.bytes.reserve(splitter_.capacity());
    chunk.starts.reserve(shape_.chunk_blocks);
    chunk.blocks.reserve(shape_.chunk_blocks + 1);
  }
  std::unique_ptr<DecryptWorker> make_worker() const {
    auto worker = std::make_unique<DecryptWorker>(decryptor_);
    mpz_realloc2(worker->ciphertext.get(), mp_bitcnt_t{WHOLE_MAGNITUDE_BYTES} * 8);
    return worker;
  }
  // What a chunk and a worker touch: the bytes a read fills (the room kept for one whole long
  // record, and the worker's integer, fill only for records that encrypt writes with a key that
  // large) and the records' starts and blocks.
  std::size_t chunk_memory() const {
    return shape_.chunk_bytes + RECORD_HEADER_SIZE +
           shape_.chunk_blocks * (sizeof(std::size_t) + sizeof(Block)) + sizeof(Block);
  }
  std::size_t worker_memory() const { return sizeof(DecryptWorker); }

 private:
  RecordSplitter& splitter_;
  PlaintextWriter& blocks_;
  const BlockDecryptor& decryptor_;
  const PipelineShape& shape_;
  RecordPieces* pieces_;  // where the work reads the chunks' pieces
  // The write's own, for the records of a piece whose guess missed.
  std::unique_ptr<DecryptWorker> confirming_;
};

}  // namespace

Result<ChunkedRun> decrypt_chunked(ByteSource& ciphertext, ByteSink& plaintext,
                                   const BlockDecryptor& decryptor, std::optional<Block> pending,
                                   const PipelineShape& shape, bool by_position) {
  PlaintextWriter blocks(plaintext, pending);
  // Where the ciphertext can be read by position, each worker reads the pieces it decrypts, of
  // about a chunk's records of a key of genkey's (216 bytes a record).
  std::optional<RestByPosition> rest;
  if (by_position) rest = ciphertext.rest_by_position();
  std::optional<RecordPieces> pieces;
  if (rest) {
    constexpr std::size_t RECORD_BYTES_BELOW = 200;
    const std::size_t piece_bytes =
        std::clamp<std::size_t>(shape.chunk_blocks * RECORD_BYTES_BELOW, 1, shape.chunk_bytes);
    pieces.emplace(*rest, piece_bytes, shape.chunk_blocks);
  }
  RecordPieces* by_pieces = pieces ? &*pieces : nullptr;
  RecordSplitter splitter(ciphertext, decryptor.primes(), shape, by_pieces, rest);
  try {
    splitter.reserve();
  } catch (const std::bad_alloc&) {
    return ChunkedRun::NotStarted;  // nothing was read: record by record goes on from here
  }
  DecryptWorker own(decryptor);
  DecryptStages stages(splitter, blocks, decryptor, shape, by_pieces);
  Result<ChunkedRun> ran = run_in_chunks(shape, own, stages);
  if (!ran.ok() || ran.value() == ChunkedRun::NotStarted) return ran;
  const Result<void>& read_error = splitter.error();
  Result<void> done = read_error.ok() ? blocks.finish() : blocks.fail(read_error.error());
  if (!done.ok()) return done.error();
  return ChunkedRun::Done;
}

}  // namespace vandrel
