#include "commands/decrypt_command.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "cipher/fill.hpp"
#include "commands/encrypt_command.hpp"
#include "io/memory_stream.hpp"
#include "record/integer_record.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;

// A ciphertext cut at every length short of its end: the complete records before the cut are
// written whole; cut after k whole records, the k-th block has no fill marker and the run fails
// with the no-fill-block error (no record at all included); cut inside a record, with the
// unexpected-end error. A cut inside the first record leaves OUTPUT as it was (here: not there,
// so created empty).
TEST(DecryptCommandTest, EveryCutEndsCleanlyOnlyAtARecordBoundary) {
  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  testing::write_file(key, testing::fixture_key_file());
  testing::write_file(dir.path("plain"), testing::bytes_of("0123456789abcdefXY"));  // 3 records
  ASSERT_TRUE(
      encrypt_file(dir.path("plain"), dir.path("cipher"), key, testing::seed_source(5)).ok());
  const Bytes cipher = testing::read_file(dir.path("cipher"));
  std::vector<std::size_t> starts = {0};  // where records start
  for (const std::size_t end : testing::record_ends(cipher)) starts.push_back(end);
  ASSERT_EQ(starts.back(), cipher.size());
  starts.pop_back();
  ASSERT_EQ(starts.size(), 3U);
  const std::string expected[] = {"", "01234567", "0123456789abcdef"};
  for (std::size_t length = 0; length < cipher.size(); ++length) {
    SCOPED_TRACE(length);
    testing::write_file(
        dir.path("cut"),
        Bytes(cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(length)));
    dir.remove(dir.path("back"));
    const Result<void> result = decrypt_file(dir.path("cut"), dir.path("back"), key);
    const auto complete = static_cast<std::size_t>(
        std::upper_bound(starts.begin(), starts.end(), length) - starts.begin() - 1);
    const bool boundary = std::find(starts.begin(), starts.end(), length) != starts.end();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), boundary ? no_fill_block_error() : unexpected_end_error());
    EXPECT_EQ(testing::read_file(dir.path("back")), testing::bytes_of(expected[complete]));
  }
}

}  // namespace
}  // namespace vandrel
