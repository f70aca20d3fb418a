// Key files and ciphertexts made from pinned seeds, checked byte for byte through the commands and
// back: any change to the draws, their order, the key generation or the block arithmetic that
// alters a single byte fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/decrypt_command.hpp"
#include "commands/encrypt_command.hpp"
#include "commands/genkey_command.hpp"
#include "io/memory_stream.hpp"
#include "key/key_generation.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;

// One key line of the vector file: the seed and the exact key file that genkey_file must make from
// it.
struct SeededKey {
  std::uint64_t seed;
  Bytes file;
};

// `key` is the index of its key in Vectors::keys, from 0 in the order of the file, not a seed.
struct SeededCiphertext {
  std::size_t key;
  std::uint64_t seed;
  Bytes plaintext;
  Bytes ciphertext;
};

struct Vectors {
  std::vector<SeededKey> keys;
  std::vector<SeededCiphertext> ciphertexts;
};

// Fields are separated by whitespace. A line is either the word key, a seed and the key file in
// hex, or another word followed by key index, seed, plaintext and ciphertext, the last two in hex.
// Empty lines and those starting with # are skipped.
Vectors read_vectors() {
  std::ifstream in(VANDREL_TEST_DATA_DIR "/seeded_vectors.txt");
  EXPECT_TRUE(in.good()) << "missing vector file";
  Vectors vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "key") {
      SeededKey key;
      std::string file;
      fields >> key.seed >> file;
      key.file = testing::from_hex(file);
      vectors.keys.push_back(key);
    } else {
      SeededCiphertext c;
      std::string plaintext;
      std::string ciphertext;
      fields >> c.key >> c.seed >> plaintext >> ciphertext;
      // An empty plaintext is written as -, since >> skips whitespace and could not read an empty
      // field.
      c.plaintext = plaintext == "-" ? Bytes{} : testing::from_hex(plaintext);
      c.ciphertext = testing::from_hex(ciphertext);
      vectors.ciphertexts.push_back(c);
    }
    // Catches a missing field or a malformed number in either kind of line.
    EXPECT_FALSE(fields.fail()) << line.substr(0, 40);
  }
  return vectors;
}

TEST(SeededVectorsTest, KeysAndCiphertextsAreByteForByteThoseOfTheirSeeds) {
  const Vectors vectors = read_vectors();
  // Without these counts, an empty or shortened vector file would let the loops below pass having
  // checked little or nothing.
  ASSERT_EQ(vectors.keys.size(), 2U);
  ASSERT_GE(vectors.ciphertexts.size(), 30U);
  testing::TempDir dir;
  for (std::size_t k = 0; k < vectors.keys.size(); ++k) {
    SCOPED_TRACE("key seed " + std::to_string(vectors.keys[k].seed));
    const std::string path = dir.path("k" + std::to_string(k));
    ASSERT_TRUE(genkey_file(path, testing::seed_source(vectors.keys[k].seed)).ok());
    EXPECT_EQ(testing::read_file(path), vectors.keys[k].file);
  }
  for (const SeededCiphertext& c : vectors.ciphertexts) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " seed " + std::to_string(c.seed) + " length " +
                 std::to_string(c.plaintext.size()));
    const std::string key = dir.path("k" + std::to_string(c.key));
    testing::write_file(dir.path("plain"), c.plaintext);
    ASSERT_TRUE(
        encrypt_file(dir.path("plain"), dir.path("cipher"), key, testing::seed_source(c.seed))
            .ok());
    EXPECT_EQ(testing::read_file(dir.path("cipher")), c.ciphertext);
    // Decryption starts from the recorded ciphertext, not from the file just written, so it is
    // checked on its own even where the encryption above differs.
    testing::write_file(dir.path("given"), c.ciphertext);
    ASSERT_TRUE(decrypt_file(dir.path("given"), dir.path("back"), key).ok());
    EXPECT_EQ(testing::read_file(dir.path("back")), c.plaintext);
  }
}

}  // namespace
}  // namespace vandrel
