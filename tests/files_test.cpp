// genkey, encrypt and decrypt end to end: round trips, file formats, and what each failure reports
// and leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "cipher/block.hpp"
#include "cipher/block_reference.hpp"
#include "cipher/crt_basis.hpp"
#include "io/memory_stream.hpp"
#include "record/integer_record.hpp"
#include "support/error_lines.hpp"
#include "support/process.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::run_program;
using testing::write_file;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(key_path, testing::fixture_key_file()); }

  std::string path(std::string_view name) const { return dir.path(name); }

  testing::RunResult vandrel(const std::vector<std::string>& arguments) {
    return run_program(arguments);
  }

  // Every record of a ciphertext file, decrypted, before any fill is removed.
  std::vector<std::vector<std::uint8_t>> blocks_of(const std::string& ciphertext) {
    const Bytes bytes = read_file(ciphertext);
    MemorySource source(bytes);
    const Key key = testing::fixture_key();
    std::vector<std::vector<std::uint8_t>> blocks;
    while (!source.at_end().value()) {
      Result<BigInt> record = read_integer(source);
      EXPECT_TRUE(record.ok());
      if (!record.ok()) break;
      blocks.push_back(decrypt_block(record.value().get(), key.primes));
    }
    return blocks;
  }

  testing::TempDir dir;
  const std::string key_path = dir.path("k.key");
};

void expect_success(const testing::RunResult& result) {
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// The suites of this fixture, named for their labels (see tests/CMakeLists.txt).
class FilesThreadsTest : public FilesTest {};
class FilesRootTest : public FilesTest {};

TEST_F(FilesTest, FilesOfEveryLengthRoundTrip) {
  for (std::size_t length = 0; length <= 17; ++length) {
    for (const int pattern : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::to_string(length) + " pattern " + std::to_string(pattern));
      Bytes plaintext(length);
      for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t patterns[] = {0x00, 0x80, static_cast<std::uint8_t>(i * 73),
                                         static_cast<std::uint8_t>(i % 2 ? 0x80 : 0x00)};
        plaintext[i] = patterns[pattern];
      }
      write_file(path("plain"), plaintext);
      expect_success(vandrel({"encrypt", path("plain"), path("cipher"), key_path}));
      EXPECT_EQ(blocks_of(path("cipher")).size(), length / 8 + 1);
      expect_success(vandrel({"decrypt", path("cipher"), path("back"), key_path}));
      EXPECT_EQ(read_file(path("back")), plaintext);
    }
  }
}

TEST_F(FilesThreadsTest, ALargeFileRoundTripsAndTheFillBlockComesLast) {
  Bytes plaintext(100003);
  for (std::size_t i = 0; i < plaintext.size(); ++i)
    plaintext[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  write_file(path("plain"), plaintext);
  expect_success(vandrel({"encrypt", path("plain"), path("cipher"), key_path}));
  const auto blocks = blocks_of(path("cipher"));
  ASSERT_EQ(blocks.size(), 100003 / 8 + 1);
  EXPECT_EQ(blocks.back(), (std::vector<std::uint8_t>{plaintext[100000], plaintext[100001],
                                                      plaintext[100002], 0x80, 0, 0, 0, 0}));
  expect_success(vandrel({"decrypt", path("cipher"), path("back"), key_path}));
  EXPECT_EQ(read_file(path("back")), plaintext);
}

TEST_F(FilesTest, TheFillBlockOfShortPlaintexts) {
  write_file(path("plain"), testing::bytes_of("ABC"));
  expect_success(vandrel({"encrypt", path("plain"), path("cipher"), key_path}));
  EXPECT_EQ(blocks_of(path("cipher")),
            (std::vector<std::vector<std::uint8_t>>{{0x41, 0x42, 0x43, 0x80, 0, 0, 0, 0}}));
  write_file(path("plain"), {});
  expect_success(vandrel({"encrypt", path("plain"), path("cipher"), key_path}));
  EXPECT_EQ(blocks_of(path("cipher")),
            (std::vector<std::vector<std::uint8_t>>{{0x80, 0, 0, 0, 0, 0, 0, 0}}));
}

TEST_F(FilesTest, EveryRunDrawsAFreshSeed) {
  expect_success(vandrel({"genkey", path("a.key")}));
  expect_success(vandrel({"genkey", path("b.key")}));
  EXPECT_NE(read_file(path("a.key")), read_file(path("b.key")));

  write_file(path("plain"), Bytes(64, 'a'));
  expect_success(vandrel({"encrypt", path("plain"), path("first"), key_path}));
  expect_success(vandrel({"encrypt", path("plain"), path("second"), key_path}));
  EXPECT_NE(read_file(path("second")), read_file(path("first")));
  expect_success(vandrel({"decrypt", path("second"), path("back"), key_path}));
  EXPECT_EQ(read_file(path("back")), Bytes(64, 'a'));
}

TEST_F(FilesTest, AnExistingOutputIsTruncatedFirst) {
  write_file(path("plain"), testing::bytes_of("short"));
  write_file(path("cipher"), Bytes(100000, 'x'));
  expect_success(vandrel({"encrypt", path("plain"), path("cipher"), key_path}));
  write_file(path("back"), Bytes(100000, 'x'));
  expect_success(vandrel({"decrypt", path("cipher"), path("back"), key_path}));
  EXPECT_EQ(read_file(path("back")), testing::bytes_of("short"));
}

TEST_F(FilesTest, OpeningFailuresLeaveTheFilesAsSpecified) {
  write_file(path("plain"), testing::bytes_of("data"));
  for (const std::string command : {"encrypt", "decrypt"}) {
    SCOPED_TRACE(command);
    dir.remove(path("out"));
    testing::RunResult missing_input = vandrel({command, path("none"), path("out"), key_path});
    EXPECT_EQ(missing_input.status, 1);
    EXPECT_EQ(missing_input.err, testing::NOT_FOUND);
    EXPECT_NE(access(path("out").c_str(), F_OK), 0);  // not created

    testing::RunResult missing_key = vandrel({command, path("plain"), path("out"), path("none")});
    EXPECT_EQ(missing_key.status, 1);
    EXPECT_EQ(missing_key.err, testing::NOT_FOUND);
    EXPECT_NE(access(path("out").c_str(), F_OK), 0);  // created before the key, then taken back

    testing::RunResult no_dir = vandrel({command, path("plain"), path("no/out"), key_path});
    EXPECT_EQ(no_dir.status, 1);
    EXPECT_EQ(no_dir.err, testing::NOT_FOUND);
  }
}

TEST_F(FilesTest, AnOutputThatIsTheInputOrTheKeyIsRefused) {
  const Bytes plaintext = testing::bytes_of("precious");
  write_file(path("plain"), plaintext);
  ASSERT_EQ(link(path("plain").c_str(), path("hard").c_str()), 0);
  ASSERT_EQ(symlink(path("plain").c_str(), path("soft").c_str()), 0);
  const Bytes key = read_file(key_path);
  const struct {
    std::string input;
    std::string output;
    const char* said;
  } cases[] = {
      {path("plain"), path("plain"), "OUTPUT and INPUT are the same file"},
      {path("plain"), path("hard"), "OUTPUT and INPUT are the same file"},
      {path("soft"), path("plain"), "OUTPUT and INPUT are the same file"},
      {path("plain"), key_path, "OUTPUT and KEY are the same file"},
  };
  for (const std::string command : {"encrypt", "decrypt"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(command + " " + c.output);
      const testing::RunResult result = vandrel({command, c.input, c.output, key_path});
      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(result.err.starts_with("Error: Custom { kind: InvalidInput, error: \""))
          << result.err;
      EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
      EXPECT_EQ(read_file(path("plain")), plaintext);
      EXPECT_EQ(read_file(key_path), key);
    }
  }
}

// Every cut is checked in process beside the decrypt command; this is the one through the program.
TEST_F(FilesTest, ACutCiphertextIsReported) {
  write_file(path("plain"), testing::bytes_of("0123456789abcdefXY"));  // 3 records
  expect_success(vandrel({"encrypt", path("plain"), path("cipher"), key_path}));
  const Bytes cipher = read_file(path("cipher"));
  write_file(path("cut"), Bytes(cipher.begin(), cipher.end() - 10));
  const testing::RunResult cut = vandrel({"decrypt", path("cut"), path("back"), key_path});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err, testing::CUT);
  EXPECT_EQ(read_file(path("back")), testing::bytes_of("0123456789abcdef"));
}

TEST_F(FilesTest, DecryptHandlesOddCiphertexts) {
  // An empty ciphertext holds no fill block: an existing OUTPUT keeps its bytes, an absent one is
  // created empty. A directory's first read fails.
  write_file(path("empty"), {});
  write_file(path("back"), testing::bytes_of("kept"));
  const testing::RunResult empty = vandrel({"decrypt", path("empty"), path("back"), key_path});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, testing::NO_FILL_BLOCK);
  EXPECT_EQ(read_file(path("back")), testing::bytes_of("kept"));
  dir.remove(path("back"));
  EXPECT_EQ(vandrel({"decrypt", path("empty"), path("back"), key_path}).err,
            testing::NO_FILL_BLOCK);
  EXPECT_TRUE(read_file(path("back")).empty());
  mkdir(path("dir").c_str(), 0700);
  const testing::RunResult directory = vandrel({"decrypt", path("dir"), path("back"), key_path});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, testing::IS_A_DIRECTORY);
  EXPECT_TRUE(read_file(path("back")).empty());

  // Hand-made records: -1 is eight 0xFF bytes; then a last block that is no fill block (zero is
  // eight zero bytes), or one with its marker (0x80 at position 0 of the block), taken into the
  // range of values that encrypt writes.
  const Key key = testing::fixture_key();
  const mpz_class modulus = testing::to_mpz(key.modulus);
  mpz_class marker = 0x80 * testing::to_mpz(crt_init(key.primes, key.modulus.get())[0]) % modulus;
  if (marker > modulus / 2) marker -= modulus;
  const struct {
    const char* name;
    mpz_class last;
    int status;
    Bytes written;
  } cases[] = {
      {"no marker", 0, 1, Bytes(16, 0xFF) /* then zeros */},
      {"a fill block", marker, 0, Bytes(8, 0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink records;
    ASSERT_TRUE(write_integer(mpz_class(-1).get_mpz_t(), records).ok());
    ASSERT_TRUE(write_integer(c.last.get_mpz_t(), records).ok());
    write_file(path("made"), records.bytes());
    const testing::RunResult result = vandrel({"decrypt", path("made"), path("back"), key_path});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.status == 0 ? "" : testing::NO_FILL_BLOCK);
    Bytes expected = c.written;
    if (c.status != 0) std::fill(expected.begin() + 8, expected.end(), 0);
    EXPECT_EQ(read_file(path("back")), expected);
  }
}

// A ciphertext decrypted with another key: its last block is arbitrary, with no fill marker
// about 254 times in 255. Every block is written whole, then the run fails. The seeds are pinned
// (through the test-only getrandom), so the blocks are always the same.
TEST_F(FilesTest, DecryptWithAnotherKeyReportsTheMissingFill) {
  const testing::RunOptions pinned = testing::with_pinned_seed("424242");
  write_file(path("plain"), testing::bytes_of("twenty bytes of text"));
  ASSERT_EQ(run_program({"genkey", path("other.key")}, pinned).status, 0);
  ASSERT_EQ(run_program({"encrypt", path("plain"), path("cipher"), key_path}, pinned).status, 0);
  const testing::RunResult result =
      vandrel({"decrypt", path("cipher"), path("back"), path("other.key")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, testing::NO_FILL_BLOCK);
  EXPECT_EQ(read_file(path("back")).size(), 3 * BLOCK_SIZE);
}

TEST_F(FilesTest, EncryptReadsAStreamToItsEnd) {
  const std::string plaintext = "from a pipe, longer than one block";
  const testing::RunResult result =
      run_program({"encrypt", "/dev/stdin", path("cipher"), key_path}, {.input = plaintext});
  expect_success(result);
  expect_success(vandrel({"decrypt", path("cipher"), path("back"), key_path}));
  EXPECT_EQ(read_file(path("back")), testing::bytes_of(plaintext));
}

TEST_F(FilesTest, ThePlaintextIsAsLongAsTheFileOnceTheKeyIsRead) {
  // The key comes through a FIFO, so the file can change after it was opened and before the key
  // has been read.
  const std::string fifo = path("key.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes original(1000);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i);
  for (const std::size_t changed_size : {20UL, 2000UL}) {
    SCOPED_TRACE(changed_size);
    write_file(path("plain"), original);
    std::thread key_writer([&] {
      // Opening the FIFO waits for the program to open it, after INPUT and OUTPUT.
      const int key = testing::open_fifo_for_writing(fifo, std::chrono::seconds(60));
      ASSERT_GE(key, 0) << "the program never opened its KEY";
      EXPECT_EQ(truncate(path("plain").c_str(), static_cast<off_t>(changed_size)), 0);
      testing::write_and_close(key, testing::fixture_key_file());
    });
    const testing::RunResult result = vandrel({"encrypt", path("plain"), path("cipher"), fifo});
    key_writer.join();
    expect_success(result);
    expect_success(vandrel({"decrypt", path("cipher"), path("back"), key_path}));
    Bytes expected = original;
    expected.resize(changed_size, 0);  // a file grown by truncate reads as zero bytes
    EXPECT_EQ(read_file(path("back")), expected);
  }
}

TEST_F(FilesTest, DamagedKeysEndWithStatus101AndLeaveOutputAlone) {
  write_file(path("plain"), testing::bytes_of("data"));
  Bytes line_feed = testing::fixture_key_file();
  line_feed.push_back('\n');
  write_file(path("lf.key"), line_feed);
  write_file(path("short.key"), Bytes(39, 'A'));
  // The fixture key's primes with the first repeated last; with a zero prime; with primes too
  // small to carry a byte with its noise (which would encrypt into a ciphertext no key decrypts).
  std::vector<mpz_class> primes;
  for (const BigInt& prime : testing::fixture_key().primes)
    primes.push_back(testing::to_mpz(prime));
  std::vector<mpz_class> repeated = primes;
  repeated.back() = primes.front();
  write_file(path("repeat.key"), testing::key_file_of(repeated));
  write_file(path("zero.key"), testing::key_file_of({3, 5, 7, 11, 13, 17, 19, 0}));
  write_file(path("small.key"), testing::key_file_of({3, 5, 7, 11, 13, 17, 19, 23}));
  std::vector<mpz_class> one_small = primes;
  one_small[5] = (mpz_class(1) << 81) - 3;
  write_file(path("edge.key"), testing::key_file_of(one_small));
  std::vector<mpz_class> one_negative = primes;
  one_negative[2] = -primes[2];
  write_file(path("negative.key"), testing::key_file_of(one_negative));
  const struct {
    std::string command;
    std::string key;
    const char* said;
  } cases[] = {
      {"encrypt", path("lf.key"), "Invalid byte 10, offset 360."},
      {"decrypt", path("lf.key"), "Invalid byte 10, offset 360."},
      {"encrypt", path("short.key"), "fewer than 40 bytes"},
      {"decrypt", "/dev/zero", "key file is too large"},
      {"encrypt", path("repeat.key"), "prime 1 of the key"},
      {"encrypt", path("zero.key"), "division by zero"},
      {"decrypt", path("zero.key"), "division by zero"},
      {"encrypt", path("small.key"), "key prime 1 is too small to carry a byte"},
      {"decrypt", path("small.key"), "key prime 1 is too small to carry a byte"},
      {"encrypt", path("edge.key"), "key prime 6 is too small"},
      {"decrypt", path("edge.key"), "key prime 6 is too small"},
      {"encrypt", path("negative.key"), "key prime 3 is too small"},
  };
  write_file(path("cipher"), Bytes{1, 0, 0, 0, 1, 5});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.key);
    write_file(path("out"), Bytes(10, 'x'));
    const std::string input = c.command == "encrypt" ? path("plain") : path("cipher");
    const testing::RunResult result = vandrel({c.command, input, path("out"), c.key});
    EXPECT_EQ(result.status, 101);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(read_file(path("out")), Bytes(10, 'x'));
  }
}

// A run that fails before it writes to an OUTPUT it made takes that file back, whatever failed:
// KEY missing or a directory, a damaged or empty key (the fatal path, status 101), INPUT a
// directory, an INPUT that is no ciphertext or holds no record. An OUTPUT that was there already,
// empty, stays; one that the run wrote to stays too (a ciphertext cut short decrypts in part).
TEST_F(FilesTest, AFailedRunTakesBackTheOutputItMade) {
  write_file(path("plain"), testing::bytes_of("data of more than one block"));
  expect_success(vandrel({"encrypt", path("plain"), path("cipher"), key_path}));
  const Bytes ciphertext = read_file(path("cipher"));
  write_file(path("cut"), Bytes(ciphertext.begin(), ciphertext.end() - 3));
  write_file(path("empty"), {});
  write_file(path("damaged.key"), Bytes(39, 'A'));
  mkdir(path("dir").c_str(), 0700);
  const struct {
    std::vector<std::string> arguments;
    int status;
    bool written;
  } cases[] = {
      {{"encrypt", path("plain"), path("out"), path("none")}, 1, false},
      {{"decrypt", path("cipher"), path("out"), path("dir")}, 1, false},
      {{"encrypt", path("plain"), path("out"), path("damaged.key")}, 101, false},
      {{"decrypt", path("cipher"), path("out"), path("empty")}, 101, false},
      {{"encrypt", path("dir"), path("out"), key_path}, 1, false},
      {{"decrypt", path("plain"), path("out"), key_path}, 1, false},
      {{"decrypt", path("empty"), path("out"), key_path}, 1, false},
      {{"decrypt", path("cut"), path("out"), key_path}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments[3]);
    dir.remove(path("out"));
    EXPECT_EQ(vandrel(c.arguments).status, c.status);
    if (c.written) {
      EXPECT_FALSE(read_file(path("out")).empty());
    } else {
      EXPECT_NE(access(path("out").c_str(), F_OK), 0) << "a new OUTPUT is left behind";
    }
    write_file(path("out"), {});
    EXPECT_EQ(vandrel(c.arguments).status, c.status);
    EXPECT_EQ(access(path("out").c_str(), F_OK), 0) << "an OUTPUT that was there is gone";
  }
}

// A run that cannot go through (a slip in the arguments, a wrong key) must not cost the user an
// existing OUTPUT: it keeps its content until the run is past what is likely to fail.
TEST_F(FilesTest, AnExistingOutputSurvivesARunThatCannotStart) {
  const Bytes notes = testing::bytes_of("Meeting notes: bring the budget.\n");
  write_file(path("notes.txt"), notes);
  expect_success(vandrel({"encrypt", path("notes.txt"), path("notes.vc"), key_path}));
  const Bytes ciphertext = read_file(path("notes.vc"));
  const Bytes key = read_file(key_path);
  mkdir(path("dir").c_str(), 0700);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string_view error;
  } cases[] = {
      {"encrypt, KEY and OUTPUT swapped",
       {"encrypt", path("notes.txt"), key_path, path("new.vc")},
       testing::NOT_FOUND},
      {"decrypt, INPUT and OUTPUT swapped",
       {"decrypt", path("notes.txt"), path("notes.vc"), key_path},
       testing::NOT_A_CIPHERTEXT},
      {"encrypt, INPUT a directory",
       {"encrypt", path("dir"), path("out"), key_path},
       testing::IS_A_DIRECTORY},
      {"encrypt, KEY missing",
       {"encrypt", path("notes.txt"), path("out"), path("none")},
       testing::NOT_FOUND},
      {"decrypt, KEY missing",
       {"decrypt", path("notes.vc"), path("out"), path("none")},
       testing::NOT_FOUND},
      {"encrypt, KEY a directory",
       {"encrypt", path("notes.txt"), path("out"), path("dir")},
       testing::IS_A_DIRECTORY},
      {"decrypt, KEY a directory",
       {"decrypt", path("notes.vc"), path("out"), path("dir")},
       testing::IS_A_DIRECTORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("out"), testing::bytes_of("precious"));
    const testing::RunResult result = vandrel(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(read_file(path("out")), testing::bytes_of("precious"));
    EXPECT_EQ(read_file(key_path), key);
    EXPECT_EQ(read_file(path("notes.vc")), ciphertext);
    EXPECT_EQ(read_file(path("notes.txt")), notes);
  }
  EXPECT_NE(access(path("new.vc").c_str(), F_OK), 0);  // a missing KEY is never created
}

TEST_F(FilesTest, OutputCanBeAStream) {
  const Bytes plaintext = testing::bytes_of("to standard output and back, more than a block");
  write_file(path("plain"), plaintext);
  const testing::RunResult encrypted =
      run_program({"encrypt", path("plain"), "/dev/stdout", key_path});
  EXPECT_EQ(encrypted.status, 0) << encrypted.err;
  write_file(path("cipher"), testing::bytes_of(encrypted.out));
  EXPECT_EQ(blocks_of(path("cipher")).size(), plaintext.size() / 8 + 1);
  const testing::RunResult decrypted =
      run_program({"decrypt", path("cipher"), "/dev/stdout", key_path});
  EXPECT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(testing::bytes_of(decrypted.out), plaintext);
}

// Standard output named as OUTPUT is written where it stands: appended to, or after what the
// shell wrote before, never truncated. Standard input named as INPUT is read from where it stands.
TEST_F(FilesTest, StandardStreamsAreUsedWhereTheyStand) {
  const Bytes plaintext = testing::bytes_of("part two, longer than a block\n");
  write_file(path("plain"), plaintext);
  expect_success(vandrel({"encrypt", path("plain"), path("cipher"), key_path}));
  const std::string out = path("out");
  // Runs `shell` with the program as "$@", then gives what `out` holds.
  const auto through = [&](const std::string& shell, const std::vector<std::string>& arguments) {
    const testing::RunResult result =
        run_program(arguments, {.wrapper = {"bash", "-c", shell, "bash"}});
    EXPECT_EQ(result.status, 0) << result.err;
    return read_file(out);
  };
  const auto concatenated = [](std::initializer_list<std::string_view> parts) {
    Bytes bytes;
    for (std::string_view part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
  };
  const std::string text(plaintext.begin(), plaintext.end());
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    write_file(out, testing::bytes_of("part one\n"));
    EXPECT_EQ(through("exec \"$@\" >> " + out, {"decrypt", path("cipher"), name, key_path}),
              concatenated({"part one\n", text}));
    EXPECT_EQ(through("{ echo header; \"$@\"; echo footer; } > " + out,
                      {"decrypt", path("cipher"), name, key_path}),
              concatenated({"header\n", text, "footer\n"}));
  }
  // A ciphertext appended after other bytes, and read back from standard input where it stands.
  write_file(out, testing::bytes_of("prefix"));
  const Bytes appended =
      through("exec \"$@\" >> " + out, {"encrypt", path("plain"), "/dev/stdout", key_path});
  write_file(path("appended"), appended);
  EXPECT_EQ(through("{ head -c 6 >/dev/null; exec \"$@\"; } < " + path("appended") + " > " + out,
                    {"decrypt", "/dev/stdin", "/dev/stdout", key_path}),
            plaintext);
  // So is a regular plaintext file: only what follows the offset is encrypted.
  through("{ head -c 5 >/dev/null; exec \"$@\"; } < " + path("plain") + " > " + out,
          {"encrypt", "/dev/stdin", path("cipher"), key_path});
  expect_success(vandrel({"decrypt", path("cipher"), out, key_path}));
  EXPECT_EQ(read_file(out), Bytes(plaintext.begin() + 5, plaintext.end()));

  // Standard output closed at start: writing to it is the error of a closed descriptor.
  const testing::RunResult closed =
      run_program({"decrypt", path("cipher"), "/dev/stdout", key_path}, {.close_stdout = true});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, testing::BAD_DESCRIPTOR);
}

// Two nodes of one block device are the same file: OUTPUT is refused before it is opened. The
// device number is one of those kept for local use (block major 60), which nothing here
// registers, and the refusal comes before any open of it: no device is touched.
TEST_F(FilesRootTest, TheSameBlockDeviceByAnyNameIsRefused) {
  const dev_t device = makedev(60, 250);
  if (::mknod(path("a").c_str(), S_IFBLK | 0600, device) != 0 ||
      ::mknod(path("b").c_str(), S_IFBLK | 0600, device) != 0) {
    GTEST_SKIP() << "cannot make device nodes here (needs root)";
  }
  write_file(path("plain"), testing::bytes_of("data"));
  const testing::RunResult same = vandrel({"encrypt", path("plain"), path("a"), path("b")});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err,
            "Error: Custom { kind: InvalidInput, error: \"OUTPUT and KEY are the same file; "
            "refusing to overwrite the key\" }\n");
}

// Files of /proc report size 0, those of /sys a page, whatever they hold: they are read to
// their end.
TEST_F(FilesTest, AFileWhoseSizeIsNotItsContentIsReadWhole) {
  for (const char* name : {"/proc/version", "/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(name);
    const Bytes content = read_file(name);
    if (content.empty()) continue;  // no such file on this system
    expect_success(vandrel({"encrypt", name, path("cipher"), key_path}));
    expect_success(vandrel({"decrypt", path("cipher"), path("back"), key_path}));
    EXPECT_EQ(read_file(path("back")), content);
  }
}

TEST_F(FilesTest, GenkeyWritesAPrivateKey) {
  expect_success(vandrel({"genkey", path("new.key")}));
  const Bytes key = read_file(path("new.key"));
  EXPECT_EQ(key.size(), 400U);
  struct stat info {};
  ASSERT_EQ(stat(path("new.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0U);
  write_file(path("plain"), testing::bytes_of("with a fresh key"));
  expect_success(vandrel({"encrypt", path("plain"), path("cipher"), path("new.key")}));
  expect_success(vandrel({"decrypt", path("cipher"), path("back"), path("new.key")}));
  EXPECT_EQ(read_file(path("back")), testing::bytes_of("with a fresh key"));

  const testing::RunResult full = vandrel({"genkey", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, testing::NO_SPACE);
}

}  // namespace
}  // namespace vandrel
