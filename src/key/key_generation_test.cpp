#include "key/key_generation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "key/key_file.hpp"
#include "record/memory_stream.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::to_mpz;

const SeedSource FIXED_SEED = testing::seed_source(1765929600);

TEST(KeyGenerationTest, GeneratesEightOdd211BitPrimesAndTheirFile) {
  MemorySink sink;
  RandomState random(42);
  Result<Key> key = gen_key_file(sink, random);
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(key.value().primes.size(), 8U);
  mpz_class product = 1;
  for (const BigInt& prime : key.value().primes) {
    const mpz_class p = to_mpz(prime);
    EXPECT_EQ(mpz_sizeinbase(p.get_mpz_t(), 2), 211U);
    EXPECT_TRUE(mpz_odd_p(p.get_mpz_t()));
    EXPECT_NE(mpz_probab_prime_p(p.get_mpz_t(), 50), 0);
    product *= p;
  }
  EXPECT_EQ(to_mpz(key.value().modulus), product);
  EXPECT_EQ(key.value().prime_bits, 211U);
  EXPECT_EQ(key.value().slot_bits, 80U);

  ASSERT_EQ(sink.bytes().size(), 400U);
  MemorySource source(sink.bytes());
  Result<Key> back = read_key_file(source);
  ASSERT_TRUE(back.ok());
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(to_mpz(back.value().primes[i]), to_mpz(key.value().primes[i]));
  }
  EXPECT_EQ(to_mpz(back.value().modulus), product);
}

TEST(KeyGenerationTest, TheSeedDecidesTheKey) {
  testing::TempDir dir;
  ASSERT_TRUE(run_genkey(dir.path("a.key"), FIXED_SEED).ok());
  ASSERT_TRUE(run_genkey(dir.path("b.key"), FIXED_SEED).ok());
  ASSERT_TRUE(run_genkey(dir.path("c.key"), testing::seed_source(1765929601)).ok());
  const Bytes a = testing::read_file(dir.path("a.key"));
  EXPECT_EQ(a.size(), 400U);
  EXPECT_EQ(a, testing::read_file(dir.path("b.key")));
  EXPECT_NE(a, testing::read_file(dir.path("c.key")));
}

TEST(KeyGenerationTest, TheKeyFileIsReadableByItsOwnerOnly) {
  testing::TempDir dir;
  const mode_t old_mask = ::umask(022);
  const std::string fresh = dir.path("fresh.key");
  const std::string existing = dir.path("existing.key");
  testing::write_file(existing, Bytes(1000, 'x'));
  ::chmod(existing.c_str(), 0644);
  ASSERT_TRUE(run_genkey(fresh, FIXED_SEED).ok());
  ASSERT_TRUE(run_genkey(existing, FIXED_SEED).ok());
  ::umask(old_mask);
  for (const std::string& path : {fresh, existing}) {
    SCOPED_TRACE(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    EXPECT_EQ(info.st_size, 400);
  }
}

TEST(KeyGenerationTest, AFailedWriteIsReturned) {
  Result<void> result = run_genkey("/dev/full", FIXED_SEED);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().os_code(), ENOSPC);
  Result<void> missing_dir = run_genkey("/nonexistent/dir/k.key", FIXED_SEED);
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().kind(), ErrorKind::NotFound);
}

TEST(KeyGenerationTest, WithoutASeedNoFileIsTouched) {
  testing::TempDir dir;
  const SeedSource failing = [] { return Result<SeedBytes>(IoError::from_os(EIO)); };
  const std::string existing = dir.path("existing.key");
  testing::write_file(existing, Bytes(10, 'x'));
  for (const std::string& path : {dir.path("new.key"), existing}) {
    Result<void> result = run_genkey(path, failing);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().os_code(), EIO);
  }
  EXPECT_NE(::access(dir.path("new.key").c_str(), F_OK), 0);
  EXPECT_EQ(testing::read_file(existing), Bytes(10, 'x'));
}

}  // namespace
}  // namespace vandrel
