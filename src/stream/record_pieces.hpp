// A ciphertext file read by position, in pieces, and cut into records where it was read: each
// piece is read by the thread that decrypts it, so that every worker copies its own bytes out of
// the page cache, finds their records while they are still in its caches, and no thread feeds the
// others bytes or waits for another's piece.
//
// Piece n holds the file's bytes n * piece_bytes to (n + 1) * piece_bytes from the start of the
// rest. Its records start where the one that the end of piece n - 1 cut ends, which only the walk
// of every piece before it tells. So the thread of a piece guesses: the first offset from which a
// few headers follow one another as encrypt writes them (read()); it finds the records from there,
// completing the one its own end cuts with a read of just its bytes. Then, in the pieces' order,
// confirm() holds each guess against where the piece before really ended: a guess that misses (a
// ciphertext whose magnitudes hold what looks like headers, records longer than a piece) has the
// piece read and walked again from there, and its records decrypted again, on the confirming
// thread. So the records are those of a walk in order, whatever the guesses. The pieces end:
//   - where the file ends (or ends within a record), or a read fails, after the records before;
//   - at a record too long to take whole (it is streamed instead), and where a piece holds more
//     records than a chunk takes (records of a few bytes): the ciphertext goes on in order from
//     there (stop_at).
// Every piece after the one where they ended is void. Only for a regular file or a block device.
#pragma once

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

  // The memory a piece's bytes need: the piece and a whole record after it.
  std::size_t buffer_bytes() const;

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

  // What a piece's walk found: from where, and what follows its records.
  struct Walked {
    std::optional<std::size_t> lead;       // where its records were taken to start
    std::optional<std::size_t> next_lead;  // where the next piece's records start; none: the end
    Ending ending;                         // where there is no next piece
  };

  // On any thread, for any piece: reads piece `sequence` into `bytes` (whose memory holds
  // buffer_bytes()) and the starts of the records it seems to hold into `starts`.
  Walked read(std::uint64_t sequence, ByteBuffer& bytes, LineVector<std::size_t>& starts) const;

  enum class Confirmed {
    Taken,   // the records read() found are the piece's
    Walked,  // read again and walked from where they start: decrypt them again
    Void,    // the pieces ended before this one: it holds none
  };
  // On one thread, for 0, 1, 2, ... in turn, each piece as read() left it: holds its walk against
  // where the piece before ended.
  Confirmed confirm(std::uint64_t sequence, const Walked& walked, ByteBuffer& bytes,
                    LineVector<std::size_t>& starts);

  // Whether further pieces are to be read: none once confirm() has seen where they end (on the
  // confirming thread). Pieces handed out before that are void.
  bool more() const { return !ended_; }
  // How the pieces ended, once more() says no.
  const Ending& ending() const { return ending_; }

 private:
  // Reads piece `sequence` into `bytes` and finds its records from `lead` on, or from a guess.
  Walked read_from(std::uint64_t sequence, ByteBuffer& bytes, LineVector<std::size_t>& starts,
                   std::optional<std::size_t> lead) const;
  // Finds the records of the piece of `bytes` (`filled` bytes of it read, then `read`) from
  // `lead` on.
  Walked walk(std::uint64_t sequence, ByteBuffer& bytes, LineVector<std::size_t>& starts,
              std::size_t filled, const Result<void>& read, std::size_t lead) const;
  // The file's bytes at `offset` into `out`, as far as the rest goes: the count, or the error.
  Result<std::size_t> read_at(std::span<std::uint8_t> out, std::uint64_t offset) const;
  // Fills `out` from `offset` as far as the rest goes: the count, and the error that stopped it.
  std::size_t read_fully_at(std::span<std::uint8_t> out, std::uint64_t offset,
                            Result<void>& error) const;

  RestByPosition rest_;
  std::size_t piece_bytes_;
  std::size_t most_records_;
  // The confirming thread's: where the next piece's records start, and whether the pieces ended.
  std::size_t next_lead_ = 0;
  bool ended_ = false;
  Ending ending_;
};

}  // namespace vandrel
