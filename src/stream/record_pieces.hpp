// A ciphertext file read ahead by position, in pieces, and cut into records where it was read: so
// that several threads copy it out of the page cache at once, each finds the records of its own
// piece while its bytes are still in its caches, and the thread that feeds the workers takes each
// piece whole, with its records found, without a copy.
//
// Piece n holds the file's bytes n * piece_bytes to (n + 1) * piece_bytes from the start of the
// rest. Its records start where the one that the end of piece n - 1 cut ends, so each reading
// thread waits for the one before it to have walked its piece (a few microseconds) before it
// walks its own; the record that its own piece's end cuts is completed with a pread of just its
// bytes. A piece stops short of its end, and the feed goes on in order from there (stop_at):
//   - at a record too long to take whole (it is streamed instead),
//   - where the piece holds more records than a chunk takes (records of a few bytes),
// and the run ends after a piece's records where the file ends (or ends within a record) or a
// read fails. Only for a regular file or a block device: the reading threads are joined when the
// RecordPieces goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/byte_buffer.hpp"
#include "base/cache_line.hpp"
#include "base/result.hpp"
#include "io/byte_source.hpp"
#include "pipeline/ordered_pool.hpp"

namespace vandrel {

class RecordPieces {
 public:
  // Reads `rest` in pieces of `piece_bytes` (each with room for one more whole record after it)
  // into `pieces` buffers, on `readers` threads, each piece holding at most `most_records`
  // records. The threads start at the first call of running().
  RecordPieces(const RestByPosition& rest, std::size_t piece_bytes, std::size_t pieces,
               std::size_t readers, std::size_t most_records);
  ~RecordPieces();
  RecordPieces(const RecordPieces&) = delete;
  RecordPieces& operator=(const RecordPieces&) = delete;

  // Whether the reading threads run (the first call starts them); without any, nothing was read.
  bool running();

  struct Taken {
    enum class Then {
      More,    // the next piece follows
      End,     // the ciphertext ends after these records
      Failed,  // `error` follows these records: a read failed, or the file ends within a record
      StopAt,  // these records are followed by the ciphertext from file offset `stop_at` on
    };
    Then then;
    Result<void> error;
    std::uint64_t stop_at = 0;
  };
  // The next piece, swapped into `bytes` and its records' starts into `starts` (whose memory goes
  // to the piece's buffer: at least piece_bytes plus a whole record, and most_records starts).
  Taken next(ByteBuffer& bytes, LineVector<std::size_t>& starts);

 private:
  struct alignas(CACHE_LINE_BYTES) Slot {
    ByteBuffer bytes;
    LineVector<std::size_t> starts;
    std::uint64_t sequence = 0;
    bool claimed = false;  // a reading thread has it
    bool walked = false;   // ready for the consumer
    Taken taken{};
  };

  void read_pieces();
  // Reads piece `sequence` into `slot` and finds its records from `lead` on.
  void read_piece(Slot& slot, std::uint64_t sequence);
  // Finds the records of the piece in `slot` from `lead`: returns the lead of the next piece.
  std::optional<std::size_t> walk(Slot& slot, std::uint64_t sequence, std::size_t filled,
                                  const Result<void>& read, std::size_t lead);
  // The file's bytes at `offset` into `out`, as far as the rest goes: the count, or the error.
  Result<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const;

  RestByPosition rest_;
  std::size_t piece_bytes_;
  std::size_t readers_wanted_;
  std::size_t most_records_;
  std::vector<Slot> slots_;
  std::uint64_t next_to_claim_ = 0;
  std::uint64_t next_to_take_ = 0;
  std::uint64_t walked_up_to_ = 0;         // pieces before this one are walked
  std::size_t next_lead_ = 0;              // where the records of piece walked_up_to_ start
  std::uint64_t last_piece_ = UINT64_MAX;  // no piece after this one is read
  bool stopping_ = false;
  bool tried_ = false;
  std::mutex mutex_;
  std::condition_variable emptied_;  // a slot free, a piece walked (for the next reader), the stop
  std::condition_variable walked_;   // a piece ready for the consumer
  std::vector<std::unique_ptr<JoinedThread>> readers_;  // last: joined first
};

}  // namespace vandrel
