/*
 * Encrypts one small plaintext under chosen seeds: equal seeds must repeat the ciphertext,
 * different ones change it, and a failing seed must leave OUTPUT intact.
 */
#include "commands/encrypt_command.hpp"

#include <gtest/gtest.h>

#include "commands/decrypt_command.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;

class EncryptCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(key, testing::fixture_key_file());
    // 64 bytes are eight full blocks; the fill block makes nine records.
    testing::write_file(plain, Bytes(64, 'a'));
  }

  // Each call overwrites the same cipher file, so runs are compared through the returned bytes.
  Bytes encrypted_with(const SeedSource& seeds) {
    EXPECT_TRUE(encrypt_file(plain, dir.path("cipher"), key, seeds).ok());
    return testing::read_file(dir.path("cipher"));
  }

  // Declared first because key and plain are initialised from it.
  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string plain = dir.path("plain");
};

TEST_F(EncryptCommandTest, TheSeedDecidesTheNoise) {
  const Bytes first = encrypted_with(testing::seed_source(1765929600));
  EXPECT_EQ(encrypted_with(testing::seed_source(1765929600)), first);
  const Bytes second = encrypted_with(testing::seed_source(1765929601));
  EXPECT_NE(second, first);
  // The file now holds the second seed's ciphertext; decryption takes no seed.
  ASSERT_TRUE(decrypt_file(dir.path("cipher"), dir.path("back"), key).ok());
  EXPECT_EQ(testing::read_file(dir.path("back")), Bytes(64, 'a'));
}

TEST_F(EncryptCommandTest, WithoutASeedAnExistingOutputIsLeftAlone) {
  testing::write_file(dir.path("cipher"), testing::bytes_of("keep"));
  // encrypt_file asks for the seed after opening OUTPUT but before emptying it.
  const SeedSource failing = [] { return Result<SeedBytes>(IoError::from_os(EIO)); };
  const Result<void> result = encrypt_file(plain, dir.path("cipher"), key, failing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().os_code(), EIO);
  EXPECT_EQ(testing::read_file(dir.path("cipher")), testing::bytes_of("keep"));
}

}  // namespace
}  // namespace vandrel
