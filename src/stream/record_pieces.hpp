// A ciphertext file read by position, in pieces, and cut into records where it was read: each
// piece is read by the thread that decrypts it, so that every worker copies its own bytes out of
// the page cache, finds their records while they are still in its caches, and no thread feeds the
// others bytes.
//
// Piece n holds the file's bytes n * piece_bytes to (n + 1) * piece_bytes from the start of the
// rest. Its records start where the one that the end of piece n - 1 cut ends, so the thread of a
// piece, once it has read it, waits for the piece before it to have been walked (a few
// microseconds after its read) before it walks its own; the record that its own piece's end cuts
// is completed with a read of just its bytes. The pieces end:
//   - where the file ends (or ends within a record), or a read fails, after the records before;
//   - at a record too long to take whole (it is streamed instead), and where a piece holds more
//     records than a chunk takes (records of a few bytes): the ciphertext goes on in order from
//     there (stop_at).
// Every piece after the one where they ended is left empty. Only for a regular file or a block
// device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/byte_buffer.hpp"
#include "base/cache_line.hpp"
#include "base/result.hpp"
#include "io/byte_source.hpp"

namespace vandrel {

class RecordPieces {
 public:
  // Reads `rest` in pieces of `piece_bytes`, each holding at most `most_records` records.
  RecordPieces(const RestByPosition& rest, std::size_t piece_bytes, std::size_t most_records);
  RecordPieces(const RecordPieces&) = delete;
  RecordPieces& operator=(const RecordPieces&) = delete;

  // The memory a piece's buffers need: its bytes and a whole record after them, and its starts.
  std::size_t buffer_bytes() const;
  std::size_t most_records() const { return most_records_; }

  // Whether further pieces are to be read: none once the walks have found where the pieces end.
  // Pieces handed out before that is seen are left empty by read(): at most those in flight.
  bool more() const { return !ended_.load(std::memory_order_acquire); }

  // On any thread, for 0, 1, 2, ..., each once, every one handed out before it read or being read
  // (as a pool's workers take them in order): reads piece `sequence` into `bytes` (whose memory
  // holds buffer_bytes()) and its records' starts into `starts`, once the piece before it has
  // been walked. Empty where the pieces ended before it.
  void read(std::uint64_t sequence, ByteBuffer& bytes, LineVector<std::size_t>& starts);

  struct Ending {
    enum class Then {
      End,     // the ciphertext ends after the pieces' records
      Failed,  // `error` follows them: a read failed, or the file ends within a record
      StopAt,  // they are followed by the ciphertext from file offset `stop_at` on
    };
    Then then = Then::End;
    Result<void> error;
    std::uint64_t stop_at = 0;
  };
  // How the pieces ended, once more() says no.
  const Ending& ending() const { return ending_; }

 private:
  struct Walked {
    std::optional<std::size_t> next_lead;  // where the next piece's records start; none: the end
    Ending ending;                         // where there is no next piece
  };
  // Finds the records of the piece of `bytes` (`filled` bytes of it read, then `read`) from
  // `lead` on.
  Walked walk(std::uint64_t sequence, ByteBuffer& bytes, LineVector<std::size_t>& starts,
              std::size_t filled, const Result<void>& read, std::size_t lead) const;
  // The file's bytes at `offset` into `out`, as far as the rest goes: the count, or the error.
  Result<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const;
  // Fills `out` from `offset` as far as the rest goes: the count, and the error that stopped it.
  std::size_t read_fully_at(std::span<std::uint8_t> out, std::uint64_t offset,
                            Result<void>& error) const;
  // Waits until the pieces before `sequence` have been walked.
  void wait_for_walk(std::uint64_t sequence) const;

  RestByPosition rest_;
  std::size_t piece_bytes_;
  std::size_t most_records_;
  // The chain of walks, on a line of its own: the walk of piece n - 1 publishes where piece n's
  // records start, or that the pieces ended, then moves walked_up_to_ to n (release).
  alignas(CACHE_LINE_BYTES) std::atomic<std::uint64_t> walked_up_to_{0};
  std::size_t next_lead_ = 0;
  std::atomic<bool> ended_{false};  // set after `ending_` (release)
  Ending ending_;
};

}  // namespace vandrel
