// Injected faults, end to end: full devices, failing and interrupted reads (through strace), and
// files the program may not open.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <regex>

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
using testing::RunOptions;
using testing::write_file;

// Runs the program under strace, which injects `fault` into the reads of the file at `path`.
RunOptions reads_of(const std::string& path, const std::string& fault) {
  // -f: decrypt's workers read a regular ciphertext by position, each its own pieces (strace
  // counts each thread's calls apart).
  return testing::under_strace({"-f", "-e", "inject=read,pread64:" + fault, "-P", path});
}

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(key, testing::fixture_key_file());
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
      plaintext[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    }
    write_file(plain, plaintext);
    ASSERT_EQ(run_program({"encrypt", plain, cipher, key}).status, 0);
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string plain = dir.path("plain");
  const std::string cipher = dir.path("cipher");
  const std::string back = dir.path("back");
  // Large enough that the plaintext takes several reads, and the ciphertext many.
  Bytes plaintext = Bytes(300000);
};

// The suites of this fixture, named for their labels (see tests/CMakeLists.txt).
class FaultsThreadsTest : public FaultsTest {};
class FaultsRootThreadsTest : public FaultsTest {};
class FaultsSlowThreadsTest : public FaultsTest {};

TEST_F(FaultsThreadsTest, AFullDeviceFailsInsideTheLoop) {
  const struct {
    std::vector<std::string> arguments;
  } cases[] = {
      {{"encrypt", plain, "/dev/full", key}},
      {{"decrypt", cipher, "/dev/full", key}},
      {{"genkey", "/dev/full"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const testing::RunResult result = run_program(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, testing::NO_SPACE);
  }
}

// A standard descriptor closed at start is taken with /dev/null, or where that cannot be opened
// (a bare container) with the root directory as a path alone; only where neither opens does the
// run end, with the error line and status 1, never an abort.
TEST_F(FaultsRootThreadsTest, AClosedStandardDescriptorWithoutDevNull) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const auto without = [](const std::vector<std::string>& paths) {
    std::vector<std::string> options = {"-e", "inject=openat:error=ENOENT"};
    for (const std::string& path : paths) options.insert(options.end(), {"-P", path});
    RunOptions run = testing::under_strace(options);
    run.close_stdout = true;
    return run;
  };
  const RunOptions no_null = without({"/dev/null"});
  EXPECT_EQ(run_program({"genkey", dir.path("new.key")}, no_null).status, 0);
  const testing::RunResult closed = run_program({"decrypt", cipher, "/dev/stdout", key}, no_null);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, testing::BAD_DESCRIPTOR);

  const testing::RunResult neither =
      run_program({"genkey", dir.path("other.key")}, without({"/dev/null", "/"}));
  EXPECT_EQ(neither.status, 1);
  EXPECT_EQ(neither.err, testing::NOT_FOUND);
  EXPECT_NE(::access(dir.path("other.key").c_str(), F_OK), 0);
}

TEST_F(FaultsRootThreadsTest, FailingReadsAreReported) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string failing;
  } cases[] = {
      {"plaintext", {"encrypt", plain, dir.path("out"), key}, plain},
      {"ciphertext", {"decrypt", cipher, dir.path("out"), key}, cipher},
      {"key of encrypt", {"encrypt", plain, dir.path("out"), key}, key},
      {"key of decrypt", {"decrypt", cipher, dir.path("out"), key}, key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::RunResult result =
        run_program(c.arguments, reads_of(c.failing, "error=EIO:when=2"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, testing::IO_ERROR);
  }
}

// Without a seed from the system nothing is written: not genkey's PATH, not an existing OUTPUT.
TEST_F(FaultsThreadsTest, AFailingRandomSourceChangesNoFile) {
  if (!testing::have_command("strace")) GTEST_SKIP() << "strace is not installed";
  const RunOptions no_random = testing::under_strace({"-e", "inject=getrandom:error=EIO"});
  const std::string existing = dir.path("existing");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string untouched;
  } cases[] = {
      {"genkey, new file", {"genkey", dir.path("new.key")}, dir.path("new.key")},
      {"genkey, existing file", {"genkey", existing}, existing},
      {"encrypt, existing OUTPUT", {"encrypt", plain, existing, key}, existing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(existing, testing::bytes_of("keep me"));
    const testing::RunResult result = run_program(c.arguments, no_random);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, testing::IO_ERROR);
    if (c.untouched == existing) {
      EXPECT_EQ(read_file(existing), testing::bytes_of("keep me"));
    } else {
      EXPECT_NE(::access(c.untouched.c_str(), F_OK), 0);
    }
  }
}

// A key that cannot be written whole leaves no new key file behind, and an old key as it was,
// under each kind of run that `wrapped` makes for a key's path; genkey ends with `error`.
void expect_no_key_file_left(const testing::TempDir& dir,
                             const std::function<RunOptions(const std::string&)>& wrapped,
                             std::string_view error) {
  const std::string new_key = dir.path("new.key");
  const std::string old_key = dir.path("old.key");
  write_file(old_key, testing::fixture_key_file());
  for (const std::string& path : {new_key, old_key}) {
    const testing::RunResult result = run_program({"genkey", path}, wrapped(path));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, error);
  }
  EXPECT_NE(::access(new_key.c_str(), F_OK), 0) << "a new key file was left behind";
  EXPECT_EQ(read_file(old_key), testing::fixture_key_file());
}

// A file-size limit of 0, met before the file is touched.
TEST_F(FaultsThreadsTest, AKeyThatCannotBeWrittenLeavesNoNewFile) {
#ifdef VANDREL_UNDER_TSAN
  GTEST_SKIP() << "under ThreadSanitizer the program dies of SIGXFSZ at this limit";
#endif
  expect_no_key_file_left(
      dir, [](const std::string&) { return RunOptions{.wrapper = testing::under_ulimit('f', 0)}; },
      testing::TOO_LARGE);
}

// A write that fails with EIO: strace must follow the key's path.
TEST_F(FaultsRootThreadsTest, AKeyWhoseWriteFailsLeavesNoNewFile) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  expect_no_key_file_left(
      dir,
      [](const std::string& path) {
        return testing::under_strace({"-e", "inject=write:error=EIO", "-P", path});
      },
      testing::IO_ERROR);
}

TEST_F(FaultsRootThreadsTest, InterruptedReadsAreRetried) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // The first six reads of the file fail with EINTR.
  const auto interrupted_reads = [](const std::string& path) {
    return reads_of(path, "error=EINTR:when=1..6");
  };
  const testing::RunResult key_interrupted =
      run_program({"encrypt", plain, dir.path("c2"), key}, interrupted_reads(key));
  EXPECT_EQ(key_interrupted.status, 0) << key_interrupted.err;
  const testing::RunResult plain_interrupted =
      run_program({"encrypt", plain, dir.path("c3"), key}, interrupted_reads(plain));
  EXPECT_EQ(plain_interrupted.status, 0) << plain_interrupted.err;
  const testing::RunResult cipher_interrupted =
      run_program({"decrypt", dir.path("c3"), back, key}, interrupted_reads(dir.path("c3")));
  EXPECT_EQ(cipher_interrupted.status, 0) << cipher_interrupted.err;
  EXPECT_EQ(read_file(back), plaintext);
  ASSERT_EQ(run_program({"decrypt", dir.path("c2"), back, key}).status, 0);
  EXPECT_EQ(read_file(back), plaintext);
}

TEST_F(FaultsThreadsTest, FilesThatMayNotBeOpenedAreReported) {
  // Run as an unprivileged user where the tests run as root, since root may open anything.
  RunOptions options;
  if (::geteuid() == 0) {
    if (!testing::have_command("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    options.wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    ::chmod(dir.path("").c_str(), 0777);
    for (const std::string& path : {key, plain, cipher}) ::chmod(path.c_str(), 0644);
  }
  const std::string locked = dir.path("locked");
  write_file(locked, Bytes(10, 'x'));
  ::chmod(locked.c_str(), 0);
  const std::string locked_dir = dir.path("locked_dir");
  ::mkdir(locked_dir.c_str(), 0555);
  // An existing OUTPUT that the run could have written keeps its content.
  const std::string existing = dir.path("existing");
  write_file(existing, Bytes(5, 'e'));
  ::chmod(existing.c_str(), 0666);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"input", {"encrypt", locked, dir.path("out1"), key}},
      {"output", {"encrypt", plain, locked, key}},
      {"key", {"decrypt", cipher, dir.path("out2"), locked}},
      {"key of encrypt, existing output", {"encrypt", plain, existing, locked}},
      {"key of decrypt, existing output", {"decrypt", cipher, existing, locked}},
      {"output directory", {"decrypt", cipher, locked_dir + "/out", key}},
      {"genkey", {"genkey", locked_dir + "/new.key"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::RunResult result = run_program(c.arguments, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, testing::DENIED);
  }
  EXPECT_EQ(read_file(existing), Bytes(5, 'e'));
}

// A record of 100 MiB (the format allows 4 GiB) is decrypted in bounded memory: under an address
// space limit of 160 MiB, which holding it even once would break, on all processors and on one.
// The record is congruent, modulo the key's modulus, to the ciphertext of an empty file, so it is
// a whole ciphertext that decrypts to nothing.
TEST_F(FaultsSlowThreadsTest, AHugeRecordIsDecryptedInBoundedMemory) {
#if defined(VANDREL_UNDER_ASAN) || defined(VANDREL_UNDER_TSAN)
  GTEST_SKIP() << "the sanitizers need more address space than the limit";
#else
  constexpr std::size_t LENGTH = std::size_t{100} << 20;
  write_file(dir.path("empty"), {});
  ASSERT_EQ(run_program({"encrypt", dir.path("empty"), dir.path("empty.vc"), key}).status, 0);
  const Bytes fill_record = read_file(dir.path("empty.vc"));
  MemorySource fill_source(fill_record);
  Result<BigInt> fill = read_integer(fill_source);
  ASSERT_TRUE(fill.ok());
  const mpz_class modulus = testing::to_mpz(testing::fixture_key().modulus);
  mpz_class huge;
  mpz_setbit(huge.get_mpz_t(), 8 * LENGTH - 1);  // LENGTH bytes, whatever is taken off below
  const mpz_class fill_residue = mpz_class(testing::to_mpz(fill.value()) % modulus + modulus);
  huge = huge - mpz_class(huge % modulus) + mpz_class(fill_residue % modulus);
  ASSERT_EQ(mpz_sizeinbase(huge.get_mpz_t(), 256), LENGTH);
  Bytes ciphertext(5 + LENGTH);
  for (std::size_t i = 0; i < 4; ++i) ciphertext[i] = static_cast<std::uint8_t>(LENGTH >> (8 * i));
  ciphertext[4] = 0x01;
  mpz_export(ciphertext.data() + 5, nullptr, -1, 1, 0, 0, huge.get_mpz_t());
  write_file(dir.path("huge"), ciphertext);
  ciphertext = {};
  huge = 0;
  for (const bool one_cpu : {false, true}) {
    SCOPED_TRACE(one_cpu ? "one processor" : "all processors");
    std::vector<std::string> wrapper = testing::under_ulimit('v', 163840);
    if (one_cpu) wrapper.insert(wrapper.begin(), {"taskset", "-c", "0"});
    // A new OUTPUT: over one that holds bytes, a record longer than the modulus is refused.
    ::unlink(back.c_str());
    const testing::RunResult result =
        run_program({"decrypt", dir.path("huge"), back, key}, {.wrapper = wrapper});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(back), Bytes());
  }
#endif
}

// The key comes through a FIFO, which holds the command after its start-up, while its limits are
// read. With core files enabled beforehand, a core file would hold the key.
TEST_F(FaultsThreadsTest, ARunningCommandCannotDumpItsKeys) {
  const std::string fifo = dir.path("key.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &old_limit), 0);
  ::setrlimit(RLIMIT_CORE, &unlimited);  // inherited by the child, where the hard limit allows
  std::string program = testing::program_path();
  std::string command = "encrypt";
  std::string input = plain;
  std::string output = dir.path("out");
  std::string key_path = fifo;
  char* argv[] = {program.data(), command.data(),  input.data(),
                  output.data(),  key_path.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  ::setrlimit(RLIMIT_CORE, &old_limit);
  ASSERT_EQ(spawned, 0);

  std::string limits;
  const int key_writer = testing::open_fifo_for_writing(fifo, std::chrono::seconds(60));
  if (key_writer < 0) ::kill(child, SIGKILL);  // it died or hangs before reading its key
  EXPECT_GE(key_writer, 0) << "the program never opened its KEY";
  if (key_writer >= 0) {
    const Bytes text = read_file("/proc/" + std::to_string(child) + "/limits");
    limits.assign(text.begin(), text.end());
    testing::write_and_close(key_writer, testing::fixture_key_file());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::regex core_line(R"(Max core file size\s+0\s+0\s+bytes)");
  EXPECT_TRUE(std::regex_search(limits, core_line)) << limits;
}

}  // namespace
}  // namespace vandrel
