/*
 * Checks genkey_file through the files it leaves behind and the errors it returns. Each test pins
 * the seed, or makes the seed source fail, so that the outcome does not depend on the system's
 * randomness. Success is judged by content, length and permission bits in a temporary directory,
 * failure by the error and by what was left untouched.
 */
#include "commands/genkey_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;

const SeedSource FIXED_SEED = testing::seed_source(1765929600);

TEST(GenkeyCommandTest, TheSeedDecidesTheKey) {
  testing::TempDir dir;
  ASSERT_TRUE(genkey_file(dir.path("a.key"), FIXED_SEED).ok());
  ASSERT_TRUE(genkey_file(dir.path("b.key"), FIXED_SEED).ok());
  ASSERT_TRUE(genkey_file(dir.path("c.key"), testing::seed_source(1765929601)).ok());
  const Bytes a = testing::read_file(dir.path("a.key"));
  EXPECT_EQ(a.size(), 400U);
  EXPECT_EQ(a, testing::read_file(dir.path("b.key")));
  EXPECT_NE(a, testing::read_file(dir.path("c.key")));
}

TEST(GenkeyCommandTest, TheKeyFileIsReadableByItsOwnerOnly) {
  testing::TempDir dir;
  const mode_t old_mask = ::umask(022);
  const std::string fresh = dir.path("fresh.key");
  const std::string existing = dir.path("existing.key");
  // Longer than a key on purpose: 1000 bytes overwritten by 400 would keep a tail of 600 if the
  // file were not cut, and the size check below would fail.
  testing::write_file(existing, Bytes(1000, 'x'));
  ::chmod(existing.c_str(), 0644);
  ASSERT_TRUE(genkey_file(fresh, FIXED_SEED).ok());
  ASSERT_TRUE(genkey_file(existing, FIXED_SEED).ok());
  ::umask(old_mask);
  for (const std::string& path : {fresh, existing}) {
    SCOPED_TRACE(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    EXPECT_EQ(info.st_size, 400);
  }
}

TEST(GenkeyCommandTest, AFailedWriteIsReturned) {
  // /dev/full can be opened but refuses writes with ENOSPC, while the second path below already
  // fails to open.
  Result<void> result = genkey_file("/dev/full", FIXED_SEED);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().os_code(), ENOSPC);
  Result<void> missing_dir = genkey_file("/nonexistent/dir/k.key", FIXED_SEED);
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().kind(), ErrorKind::NotFound);
}

TEST(GenkeyCommandTest, WithoutASeedNoFileIsTouched) {
  testing::TempDir dir;
  const SeedSource failing = [] { return Result<SeedBytes>(IoError::from_os(EIO)); };
  const std::string existing = dir.path("existing.key");
  testing::write_file(existing, Bytes(10, 'x'));
  for (const std::string& path : {dir.path("new.key"), existing}) {
    Result<void> result = genkey_file(path, failing);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().os_code(), EIO);
  }
  EXPECT_NE(::access(dir.path("new.key").c_str(), F_OK), 0);
  EXPECT_EQ(testing::read_file(existing), Bytes(10, 'x'));
}

}  // namespace
}  // namespace vandrel
