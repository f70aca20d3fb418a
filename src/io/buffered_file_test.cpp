#include "io/buffered_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "io/memory_stream.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::bytes_of;

TEST(BufferedFileTest, WritesThroughAndReadsBackAFile) {
  testing::TempDir dir;
  const std::string path = dir.path("data");
  Bytes expected;
  {
    BufferedWriter writer(FileDescriptor::create_for_writing(path, 0600).value());
    // Every way of the writer, with its buffer's own size B: a piece that fits, one that fills the
    // buffer exactly, one that does not fit (the buffer is written out first), one larger than
    // the buffer (written straight through), and one of exactly B.
    constexpr std::size_t B = STREAM_BUFFER_SIZE;
    for (const std::size_t size : {std::size_t{3}, B - 3, std::size_t{5}, 2 * B + 7, B}) {
      const Bytes piece(size, static_cast<std::uint8_t>(size));
      ASSERT_TRUE(writer.write_all(piece).ok());
      expected.insert(expected.end(), piece.begin(), piece.end());
    }
    ASSERT_TRUE(writer.flush().ok());
  }
  EXPECT_EQ(testing::read_file(path), expected);

  // Every way of the reader: a few bytes (the buffer is filled), the rest of that buffer, a
  // request of more than the buffer on an empty one (read straight through), and the rest.
  constexpr std::size_t B = STREAM_BUFFER_SIZE;
  BufferedReader reader(FileDescriptor::open_for_reading(path).value());
  Bytes back(expected.size());
  const std::span<std::uint8_t> all(back);
  ASSERT_TRUE(reader.read_exact(all.first(7)).ok());
  ASSERT_TRUE(reader.read_exact(all.subspan(7, B - 7)).ok());
  ASSERT_TRUE(reader.read_exact(all.subspan(B, 2 * B)).ok());
  ASSERT_TRUE(reader.read_exact(all.subspan(3 * B)).ok());
  EXPECT_TRUE(reader.at_end().value());
  EXPECT_EQ(back, expected);
}

TEST(BufferedFileTest, TheDestructorWritesOutWhatTheWriterHolds) {
  testing::TempDir dir;
  const std::string path = dir.path("data");
  {
    BufferedWriter writer(FileDescriptor::create_for_writing(path, 0600).value());
    ASSERT_TRUE(writer.write_all(bytes_of("held in the buffer")).ok());
    EXPECT_TRUE(testing::read_file(path).empty());
  }
  EXPECT_EQ(testing::read_file(path), bytes_of("held in the buffer"));
}

TEST(BufferedFileTest, AFullDeviceFailsTheFlushOrTheWriteThatOverflows) {
  BufferedWriter writer(FileDescriptor::create_for_writing("/dev/full", 0600).value());
  ASSERT_TRUE(writer.write_all(bytes_of("fits")).ok());
  Result<void> flushed = writer.flush();
  ASSERT_FALSE(flushed.ok());
  EXPECT_EQ(flushed.error().os_code(), ENOSPC);
  Result<void> overflow = writer.write_all(Bytes(STREAM_BUFFER_SIZE * 2, 1));
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().os_code(), ENOSPC);
}

TEST(BufferedFileTest, ReportsReadErrorsAsTheyAre) {
  BufferedReader reader(FileDescriptor::open_for_reading("/").value());
  Result<bool> at_end = reader.at_end();
  ASSERT_FALSE(at_end.ok());
  EXPECT_EQ(at_end.error().os_code(), EISDIR);
  Result<FileDescriptor> missing = FileDescriptor::open_for_reading("/nonexistent/file");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

}  // namespace
}  // namespace vandrel
