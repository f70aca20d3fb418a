#include "stream/record_pieces.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "io/file_descriptor.hpp"
#include "io/memory_stream.hpp"
#include "pipeline/ordered_pool.hpp"
#include "record/integer_record.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using Then = RecordPieces::Ending::Then;
using Records = std::vector<std::vector<std::uint8_t>>;

// The records of a ciphertext whose magnitudes have the given numbers of bytes (each magnitude's
// bytes made from its index).
std::vector<std::uint8_t> records_of(const std::vector<std::size_t>& lengths) {
  MemorySink sink;
  BigInt value;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    mpz_set_ui(value.get(), 0);
    for (std::size_t b = 0; b < lengths[i]; ++b) {
      mpz_mul_2exp(value.get(), value.get(), 8);
      mpz_add_ui(value.get(), value.get(), b == 0 ? 1 + i % 255 : (i * 31 + b) % 256);
    }
    if (i % 3 == 1) mpz_neg(value.get(), value.get());
    EXPECT_TRUE(write_integer(value.get(), sink).ok());
  }
  return sink.bytes();
}

// Records whose magnitudes are made of what reads as records of 3 bytes, one after the other: a
// piece's guess of where its records start lands inside a magnitude.
std::vector<std::uint8_t> records_holding_headers(std::size_t count) {
  MemorySink sink;
  BigInt value;
  constexpr std::array<std::uint8_t, 8> FAKE = {3, 0, 0, 0, NON_NEGATIVE_SIGN, 0xAA, 0xBB, 0xCC};
  std::vector<std::uint8_t> magnitude;
  for (int i = 0; i < 26; ++i) magnitude.insert(magnitude.end(), FAKE.begin(), FAKE.end());
  for (std::size_t i = 0; i < count; ++i) {
    // Records hold their magnitudes least significant byte first; the last is not zero.
    magnitude.back() = static_cast<std::uint8_t>(1 + i % 200);
    mpz_import(value.get(), magnitude.size(), -1, 1, 1, 0, magnitude.data());
    EXPECT_TRUE(write_integer(value.get(), sink).ok());
  }
  return sink.bytes();
}

// The records of `bytes` from `at`, one by one, as far as they are whole.
Records walk(std::span<const std::uint8_t> bytes, std::size_t at = 0) {
  Records records;
  while (const std::optional<RecordHeader> header = header_at(bytes, at)) {
    const auto end = static_cast<std::size_t>(record_end(at, *header));
    if (end > bytes.size()) break;
    records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  return records;
}

struct Outcome {
  Records records;
  Then then = Then::End;
  std::uint64_t stop_at = 0;
  bool cut_short = false;  // Failed with the unexpected end
  std::size_t walked_again = 0;
};

// A piece as a thread reads it.
struct Piece {
  std::uint64_t sequence = 0;
  ByteBuffer bytes;
  LineVector<std::size_t> starts;
  RecordPieces::Walked walked;
};

// Every piece handed out while more() says so, read on `threads` threads, or on the calling
// thread where none, and confirmed on the calling thread in order: their records in order, how
// the pieces ended, and how many guesses missed.
Outcome take_all(const RestByPosition& rest, std::size_t piece_bytes, std::size_t threads,
                 std::size_t most_records) {
  RecordPieces pieces(rest, piece_bytes, most_records);
  Outcome outcome;
  const auto take = [&](Piece& piece) {
    const RecordPieces::Confirmed confirmed =
        pieces.confirm(piece.sequence, piece.walked, piece.bytes, piece.starts);
    if (confirmed == RecordPieces::Confirmed::Walked) ++outcome.walked_again;
    if (confirmed == RecordPieces::Confirmed::Void) {
      EXPECT_TRUE(piece.starts.empty());
      return;
    }
    for (const std::size_t start : piece.starts) {
      const std::optional<RecordHeader> header = header_at(piece.bytes, start);
      ASSERT_TRUE(header.has_value());
      const auto end = static_cast<std::size_t>(record_end(start, *header));
      ASSERT_LE(end, piece.bytes.size());
      outcome.records.emplace_back(piece.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                   piece.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
  };
  const auto make_piece = [&](std::uint64_t sequence) {
    auto piece = std::make_unique<Piece>();
    piece->sequence = sequence;
    piece->bytes.reserve(pieces.buffer_bytes());
    piece->starts.reserve(most_records);
    return piece;
  };
  OrderedPool<Piece> pool(threads, [&](Piece& piece, std::size_t) {
    piece.walked = pieces.read(piece.sequence, piece.bytes, piece.starts);
  });
  constexpr std::size_t IN_FLIGHT = 8;
  for (std::uint64_t sequence = 0; pieces.more(); ++sequence) {
    if (threads == 0) {
      const std::unique_ptr<Piece> piece = make_piece(sequence);
      piece->walked = pieces.read(sequence, piece->bytes, piece->starts);
      take(*piece);
      continue;
    }
    pool.submit(make_piece(sequence));
    if (pool.in_flight() == IN_FLIGHT) take(*pool.collect(false).job);
  }
  while (pool.in_flight() > 0) take(*pool.collect(false).job);
  const RecordPieces::Ending& ending = pieces.ending();
  outcome.then = ending.then;
  outcome.stop_at = ending.stop_at;
  outcome.cut_short =
      ending.then == Then::Failed && ending.error.error().kind() == unexpected_end_error().kind();
  return outcome;
}

// The pieces give every record of the file in order, whole, however their ends cut them (through
// a header, through a magnitude, a record longer than several pieces), read on the thread that
// hands them out or on several, whether each piece's guess of where its records start holds or
// not (records as encrypt writes them are guessed right); they stop where a record is too long to
// take whole or a piece holds more than a chunk takes, and end after the records where the file
// or the rest ends, within a record too.
TEST(RecordPiecesTest, EveryRecordComesWholeAndInOrder) {
  testing::TempDir dir;
  std::vector<std::size_t> genkey_like(400, 211);
  for (std::size_t i = 0; i < genkey_like.size(); i += 7) genkey_like[i] = 210;
  std::vector<std::size_t> mixed;
  for (std::size_t i = 0; i < 300; ++i) mixed.push_back((i * 37) % 700);
  std::vector<std::size_t> with_long = {211, 211, 211, WHOLE_MAGNITUDE_BYTES + 1, 211, 211};
  const struct {
    const char* name;
    std::vector<std::uint8_t> file;
    std::uint64_t start;     // where the rest starts: after the first record, or at 0
    std::int64_t end_delta;  // the rest ends this far from the file's end (0: at its end)
    std::size_t piece_bytes;
    std::size_t most_records;
    Then then;
    bool cut_short;
    std::optional<bool> guesses_miss = std::nullopt;  // whether some piece is walked again
  } cases[] = {
      {"pieces of several records", records_of(genkey_like), 0, 0, 1000, 64, Then::End, false,
       false},
      {"magnitudes that read as headers", records_holding_headers(300), 0, 0, 1000, 64, Then::End,
       false, true},
      {"pieces shorter than a record", records_of(mixed), 0, 0, 97, 64, Then::End, false},
      {"the rest after a first record", records_of(mixed), 5 + 0, 0, 1024, 64, Then::End, false},
      {"a file cut within a record", records_of(mixed), 0, -100, 512, 64, Then::Failed, true},
      {"a record too long to take whole", records_of(with_long), 0, 0, 700, 64, Then::StopAt,
       false},
      {"more records than a chunk takes", records_of(mixed), 0, 0, 4096, 3, Then::StopAt, false},
  };
  for (const auto& c : cases) {
    for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      const std::string path = dir.path("cipher");
      testing::write_file(path, c.file);
      Result<FileDescriptor> file = FileDescriptor::open_for_reading(path);
      ASSERT_TRUE(file.ok());
      const auto size = static_cast<std::int64_t>(c.file.size());
      const std::optional<std::uint64_t> end =
          c.end_delta == 0 ? std::nullopt : std::optional<std::uint64_t>(size + c.end_delta);
      const std::span<const std::uint8_t> rest =
          std::span(c.file).subspan(0, static_cast<std::size_t>(end.value_or(c.file.size())));
      const Outcome got = take_all({.file = &file.value(), .start = c.start, .end = end},
                                   c.piece_bytes, threads, c.most_records);
      EXPECT_EQ(got.then, c.then);
      EXPECT_EQ(got.cut_short, c.cut_short);
      if (c.guesses_miss) {
        EXPECT_EQ(got.walked_again > 0, *c.guesses_miss);
      }
      const Records expected = walk(rest, static_cast<std::size_t>(c.start));
      if (got.then == Then::StopAt) {
        // What came before the stop, and the stop on a record of its own.
        ASSERT_LE(got.records.size(), expected.size());
        const Records after = walk(rest, static_cast<std::size_t>(got.stop_at));
        EXPECT_EQ(got.records.size() + after.size(), expected.size());
        EXPECT_TRUE(std::equal(got.records.begin(), got.records.end(), expected.begin()));
        if (!after.empty()) {
          EXPECT_EQ(after.front(), expected[got.records.size()]);
        }
      } else {
        EXPECT_EQ(got.records, expected);
      }
    }
  }
}

}  // namespace
}  // namespace vandrel
