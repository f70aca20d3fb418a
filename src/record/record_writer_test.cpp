#include "record/record_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <set>

#include "io/memory_stream.hpp"
#include "record/integer_record.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;

// Records of the given magnitude lengths (0 gives the 5-byte record of zero), their bytes in one
// stream and the offsets where each ends.
struct Stream {
  std::vector<mpz_class> values;
  Bytes bytes;
  std::set<std::uint64_t> ends;
};

Stream stream_of(const std::vector<std::size_t>& magnitude_lengths) {
  Stream stream;
  MemorySink sink;
  for (std::size_t i = 0; i < magnitude_lengths.size(); ++i) {
    mpz_class value = 0;
    if (magnitude_lengths[i] > 0) value = mpz_class(1) << (8 * magnitude_lengths[i] - 1);
    if (i % 2 == 1) value = -value;
    EXPECT_TRUE(write_integer(value.get_mpz_t(), sink).ok());
    stream.values.push_back(value);
    stream.ends.insert(sink.bytes().size());
  }
  stream.bytes = sink.bytes();
  return stream;
}

Bytes prefix(const Bytes& bytes, std::uint64_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

const struct {
  const char* name;
  std::vector<std::size_t> lengths;
  std::size_t capacity;
} STREAMS[] = {
    // Zero records fill a 10-byte buffer exactly, so every flush falls on a boundary.
    {"buffer of two records", {0, 0, 0, 0, 0, 0, 0}, 10},
    {"records of key size", std::vector<std::size_t>(200, 211), RECORD_WRITER_CAPACITY},
    {"mixed", {0, 3, 211, 0, 70, 1, 0, 30, 5, 0, 0, 64}, 64},
    {"records longer than the buffer", {300, 0, 1000, 2, 257}, 64},
};

// Between writes: the bytes written, then zeros that reach further than the longest record (none
// before the first write), so that the file is never the stream up to one of its record ends.
void expect_written_then_zeros(const Bytes& content, const Stream& stream, std::uint64_t longest) {
  if (content.empty()) return;
  ASSERT_GT(content.size(), longest);
  EXPECT_TRUE(std::all_of(content.end() - static_cast<long>(longest) - 1, content.end(),
                          [](std::uint8_t byte) { return byte == 0; }));
  auto written_end = content.end();
  while (written_end != content.begin() && *(written_end - 1) == 0) --written_end;
  ASSERT_LE(static_cast<std::size_t>(written_end - content.begin()), stream.bytes.size());
  EXPECT_TRUE(std::equal(content.begin(), written_end, stream.bytes.begin()));
}

TEST(RecordWriterTest, TheFileEndsOnABoundaryOnlyOnceFinished) {
  for (const auto& s : STREAMS) {
    SCOPED_TRACE(s.name);
    const Stream stream = stream_of(s.lengths);
    testing::TempDir dir;
    const std::string path = dir.path("records");
    {
      RecordWriter writer(FileDescriptor::create_for_writing(path, 0600).value(), s.capacity);
      // Every write(2) happens inside write(): between two calls is where a kill would stop it.
      std::uint64_t longest = 0;
      std::uint64_t previous_end = 0;
      for (std::size_t i = 0; i < stream.values.size(); ++i) {
        ASSERT_TRUE(writer.write(stream.values[i].get_mpz_t()).ok());
        const std::uint64_t end = *std::next(stream.ends.begin(), static_cast<long>(i));
        longest = std::max(longest, end - previous_end);
        previous_end = end;
        expect_written_then_zeros(testing::read_file(path), stream, longest);
      }
      ASSERT_TRUE(writer.finish().ok());
    }
    EXPECT_EQ(testing::read_file(path), stream.bytes);
  }
}

// Records handed over many at a time, as the chunks of encrypt are: a few (held in the buffer),
// enough to go straight to the file, and more than the buffer holds.
TEST(RecordWriterTest, RecordsWrittenManyAtATimeEndOnABoundaryOnlyOnceFinished) {
  std::vector<std::size_t> lengths(700, 211);
  lengths[3] = 0;
  lengths[350] = 40;
  const Stream stream = stream_of(lengths);
  const std::vector<std::uint64_t> ends(stream.ends.begin(), stream.ends.end());
  testing::TempDir dir;
  const std::string path = dir.path("records");
  {
    RecordWriter writer(FileDescriptor::create_for_writing(path, 0600).value(), 32 << 10);
    std::size_t first = 0;
    for (const std::size_t count : {1UL, 2UL, 90UL, 1UL, 200UL, 5UL, 300UL, 101UL}) {
      SCOPED_TRACE(std::to_string(count) + " records from record " + std::to_string(first));
      const std::uint64_t start = first == 0 ? 0 : ends[first - 1];
      const std::uint64_t end = ends[first + count - 1];
      std::vector<std::size_t> chunk_ends;
      for (std::size_t i = first; i < first + count; ++i) chunk_ends.push_back(ends[i] - start);
      const std::span<const std::uint8_t> records =
          std::span(stream.bytes).subspan(start, end - start);
      ASSERT_TRUE(writer.write_records(records, chunk_ends).ok());
      expect_written_then_zeros(testing::read_file(path), stream, 5 + 211);
      first += count;
    }
    ASSERT_EQ(first, lengths.size());
    ASSERT_TRUE(writer.finish().ok());
  }
  EXPECT_EQ(testing::read_file(path), stream.bytes);
}

TEST(RecordWriterTest, ADroppedWriterLeavesACutStream) {
  for (const auto& s : STREAMS) {
    for (std::size_t count = 1; count <= s.lengths.size(); count += 3) {
      SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(count) + " records");
      const Stream stream = stream_of(s.lengths);
      testing::TempDir dir;
      const std::string path = dir.path("records");
      {
        RecordWriter writer(FileDescriptor::create_for_writing(path, 0600).value(), s.capacity);
        for (std::size_t i = 0; i < count; ++i) {
          ASSERT_TRUE(writer.write(stream.values[i].get_mpz_t()).ok());
        }
      }
      // All but the last byte of the records written.
      const std::uint64_t complete = *std::next(stream.ends.begin(), static_cast<long>(count - 1));
      EXPECT_EQ(testing::read_file(path), prefix(stream.bytes, complete - 1));
    }
  }
}

// A file-size limit that falls exactly on a record boundary makes a write stop there and then
// fail: the file loses the last byte of that record.
TEST(RecordWriterTest, AWriteThatFailsOnABoundaryIsCutBack) {
  const Stream stream = stream_of(std::vector<std::size_t>(40, 0));  // 5 bytes each
  testing::TempDir dir;
  const std::string path = dir.path("records");
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{100, old_limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  Result<void> failed;
  {
    RecordWriter writer(FileDescriptor::create_for_writing(path, 0600).value(), 64);
    for (const mpz_class& value : stream.values) {
      failed = writer.write(value.get_mpz_t());
      if (!failed.ok()) break;
    }
    if (failed.ok()) failed = writer.finish();
    EXPECT_FALSE(writer.write(stream.values[0].get_mpz_t()).ok());
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().os_code(), EFBIG);
  EXPECT_EQ(testing::read_file(path), prefix(stream.bytes, 99));
}

TEST(RecordWriterTest, AFullDeviceIsReported) {
  RecordWriter writer(FileDescriptor::open_for_writing("/dev/full", 0600).value(), 16);
  Result<void> result;
  for (int i = 0; i < 10 && result.ok(); ++i) result = writer.write(mpz_class(i).get_mpz_t());
  if (result.ok()) result = writer.finish();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().os_code(), ENOSPC);
}

}  // namespace
}  // namespace vandrel
