#include "stream/whole_ciphertext.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "cipher/fill.hpp"
#include "commands/encrypt_command.hpp"
#include "io/buffered_file.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;

class WholeCiphertextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(key_path, testing::fixture_key_file());
    testing::write_file(dir.path("plain"), testing::bytes_of("0123456789abcdefXY"));  // 3 records
    ASSERT_TRUE(encrypt_file(dir.path("plain"), cipher, key_path, testing::seed_source(5)).ok());
    ciphertext = testing::read_file(cipher);
  }

  Result<std::optional<LookedOver>> look(const FileDescriptor& file) {
    BlockDecryptor decryptor(key.primes);
    return check_whole_ciphertext(file, decryptor, bounds);
  }

  testing::TempDir dir;
  const std::string key_path = dir.path("k.key");
  const std::string cipher = dir.path("cipher");
  Bytes ciphertext;
  const Key key = testing::fixture_key();
  const CiphertextBounds bounds{key.modulus.get()};
};

// A change to the file between the look and the moment OUTPUT would be emptied is found, whether
// it moves the size or not; a file left alone passes.
TEST_F(WholeCiphertextTest, AChangeAfterTheLookIsFound) {
  const struct {
    const char* name;
    std::function<void()> change;
    bool found;
  } cases[] = {
      {"none", [] {}, false},
      {"appended", [&] { testing::append_file(cipher, ciphertext); }, true},
      {"cut", [&] { ASSERT_EQ(::truncate(cipher.c_str(), 100), 0); }, true},
      {"rewritten, same size",
       [&] {
         Bytes other = ciphertext;
         other[10] ^= 1;
         testing::write_file(cipher, other);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(cipher, ciphertext);
    Result<FileDescriptor> file = FileDescriptor::open_for_reading(cipher);
    ASSERT_TRUE(file.ok());
    Result<std::optional<LookedOver>> looked = look(file.value());
    ASSERT_TRUE(looked.ok() && looked.value());
    EXPECT_EQ(looked.value()->range.length, ciphertext.size());
    // Timestamps have a granularity: a change in the same tick as the last one could pass.
    struct timespec pause {
      0, 20'000'000
    };
    ::nanosleep(&pause, nullptr);
    c.change();
    const Result<void> same = expect_unchanged(file.value(), *looked.value());
    EXPECT_EQ(same.ok(), !c.found);
  }
}

// Decrypt reads no further than the look went: bytes appended after it are not read.
TEST_F(WholeCiphertextTest, TheReaderEndsWhereTheLookEnded) {
  Result<FileDescriptor> file = FileDescriptor::open_for_reading(cipher);
  ASSERT_TRUE(file.ok());
  BufferedReader reader(std::move(file).value());
  Result<std::optional<LookedOver>> looked = look(reader.file());
  ASSERT_TRUE(looked.ok() && looked.value());
  reader.end_after(looked.value()->range.length);
  testing::append_file(cipher, ciphertext);
  Bytes read(ciphertext.size() + 1);
  Result<std::size_t> got = reader.read_up_to(read);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), ciphertext.size());
  read.resize(got.value());
  EXPECT_EQ(read, ciphertext);
}

// A first record that encrypt never writes with the key makes INPUT no ciphertext; one after
// records that it could have written ends the ciphertext there, as a cut. The records between
// the first and the last are passed over by their headers: a value out of range there, in a
// header that encrypt could have written, is not looked at.
TEST_F(WholeCiphertextTest, ARecordEncryptNeverWritesEndsTheLook) {
  const mpz_class modulus = testing::to_mpz(key.modulus);
  const Bytes first_record(ciphertext.begin(), ciphertext.begin() + 5 + ciphertext[0]);
  const struct {
    const char* name;
    Bytes record;
    bool possible;
    bool header_possible;
  } records[] = {
      {"zero", testing::from_hex("00 00 00 00 01"), true, true},
      {"zero with sign byte 0", testing::from_hex("00 00 00 00 00"), false, false},
      {"sign byte 2", testing::from_hex("01 00 00 00 02 05"), false, false},
      {"half the modulus", testing::record_of(modulus / 2), true, true},
      {"above half", testing::record_of(modulus / 2 + 1), false, true},
      {"one less than minus the modulus", testing::record_of(1 - modulus), true, true},
      {"minus the modulus", testing::record_of(-modulus), false, true},
      {"longer than the modulus", testing::record_of(testing::value_of_length(212, -1)), false,
       false},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.name);
    testing::write_file(dir.path("first"), r.record);
    Result<FileDescriptor> first = FileDescriptor::open_for_reading(dir.path("first"));
    ASSERT_TRUE(first.ok());
    const Result<std::optional<LookedOver>> alone = look(first.value());
    ASSERT_FALSE(alone.ok());  // a possible record alone is still no fill block
    EXPECT_EQ(alone.error(), r.possible ? no_fill_block_error() : not_a_ciphertext_error());

    Bytes after = first_record;
    after.insert(after.end(), r.record.begin(), r.record.end());
    after.insert(after.end(), ciphertext.begin() + static_cast<std::ptrdiff_t>(first_record.size()),
                 ciphertext.end());
    testing::write_file(dir.path("after"), after);
    Result<FileDescriptor> later = FileDescriptor::open_for_reading(dir.path("after"));
    ASSERT_TRUE(later.ok());
    const Result<std::optional<LookedOver>> inside = look(later.value());
    if (r.header_possible) {
      EXPECT_TRUE(inside.ok());
    } else {
      ASSERT_FALSE(inside.ok());
      EXPECT_EQ(inside.error(), unexpected_end_error());
    }
  }
}

}  // namespace
}  // namespace vandrel
