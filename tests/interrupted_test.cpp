// An encrypt that is stopped or fails part way must leave a ciphertext that decrypt reports as cut,
// never one that decrypts cleanly to a shorter plaintext: until the last record, no write of the
// ciphertext ends on a record boundary, and the failure paths leave none either.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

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
using testing::RunResult;

class InterruptedRootThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    testing::write_file(key, testing::fixture_key_file());
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
      plaintext[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
    }
    testing::write_file(plain, plaintext);
  }

  // Decrypts what an encrypt left; it must either be the whole plaintext or be reported as cut.
  // Returns whether it was cut. A killed run leaves zeros past its records, which read as
  // records of zero (whose block has no fill) or as a record cut off: `or_no_fill` takes both.
  bool decrypts_whole_or_cut(bool or_no_fill = false) {
    const RunResult result = run_program({"decrypt", cipher, back, key});
    if (result.status == 0) {
      EXPECT_EQ(read_file(back), plaintext);
      return false;
    }
    EXPECT_EQ(result.status, 1);
    if (or_no_fill && result.err == testing::NO_FILL_BLOCK) return true;
    EXPECT_EQ(result.err, testing::CUT);
    return true;
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string plain = dir.path("plain");
  const std::string cipher = dir.path("cipher");
  const std::string back = dir.path("back");
  Bytes plaintext = Bytes(400000);  // about 11 MB of ciphertext, some 40 writes
};

// Eight primes just below 2^123: their product has 984 bits, so nearly every record is 128 bytes
// long and records fill any buffer of a power-of-two size exactly, the case where a writer that
// writes out whole buffers would end its writes on record boundaries.
Bytes key_of_128_byte_records() {
  std::vector<mpz_class> primes;
  mpz_class candidate = (mpz_class(1) << 123) - 1;
  while (primes.size() < 8) {
    if (mpz_probab_prime_p(candidate.get_mpz_t(), 30) != 0) primes.push_back(candidate);
    candidate -= 2;
  }
  return testing::key_file_of(primes);
}

TEST_F(InterruptedRootThreadsTest, OnlyTheLastWriteEndsOnARecordBoundary) {
  testing::write_file(dir.path("128.key"), key_of_128_byte_records());
  for (const std::string& key_path : {key, dir.path("128.key")}) {
    SCOPED_TRACE(key_path);
    const std::string trace = dir.path("trace");
    const RunResult result =
        run_program({"encrypt", plain, cipher, key_path},
                    {.wrapper = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=write", "-e",
                                 "signal=none", "-P", cipher},
                     .environment = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
    ASSERT_EQ(result.status, 0) << result.err;
    const Bytes ciphertext = read_file(cipher);
    const std::vector<std::size_t> record_ends = testing::record_ends(ciphertext);
    const std::set<std::size_t> ends(record_ends.begin(), record_ends.end());
    ASSERT_EQ(ends.size(), plaintext.size() / 8 + 1);

    std::ifstream lines(trace);
    // Any thread may write (one at a time): each line starts with the thread's id. strace pads a
    // short call with spaces before its result.
    const std::regex write_line(R"(^(?:\d+ +)?write\(\d+, .*\) += (\d+)$)");
    std::vector<std::size_t> offsets;
    std::size_t offset = 0;
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (!std::regex_match(line, match, write_line)) continue;
      offset += std::stoul(match[1]);
      offsets.push_back(offset);
    }
    ASSERT_GT(offsets.size(), 10U);
    EXPECT_EQ(offsets.back(), ciphertext.size());
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
      EXPECT_FALSE(ends.contains(offsets[i]))
          << "write " << i + 1 << " ends a record at " << offsets[i];
    }
    const RunResult decrypted = run_program({"decrypt", cipher, back, key_path});
    EXPECT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_EQ(read_file(back), plaintext);
  }
}

// strace kills the program as one of its threads enters its Nth write of the ciphertext (strace
// counts each thread's calls apart): the writes before it are all that reached the file. The
// program sees two processors, so that the counts mean the same on any machine.
TEST_F(InterruptedRootThreadsTest, AKilledEncryptLeavesACutCiphertext) {
  // The command's thread makes the first MiB's writes, some 18; past them the workers write too,
  // and the last two kills must land among their writes.
  const std::string trace = dir.path("trace");
  for (const int n : {2, 3, 8, 15, 30, 45}) {
    SCOPED_TRACE(n);
    const RunResult result = run_program(
        {"encrypt", plain, cipher, key},
        testing::on_processors(
            testing::under_strace_logged(
                trace,
                {"-f", "-e", "inject=write:signal=KILL:when=" + std::to_string(n), "-P", cipher}),
            2));
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_TRUE(decrypts_whole_or_cut(true));
    if (n >= 30)
      testing::expect_fault_once_workers_run(testing::bytes_before_fault(trace, "write"));
  }
  // Past the last write nothing is killed, and the ciphertext is whole.
  const RunResult result = run_program(
      {"encrypt", plain, cipher, key},
      testing::on_processors(
          testing::under_strace({"-f", "-e", "inject=write:signal=KILL:when=60000", "-P", cipher}),
          2));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(decrypts_whole_or_cut());
}

TEST_F(InterruptedRootThreadsTest, AFailedEncryptLeavesACutCiphertext) {
  // The faults that strace injects are logged: where one is aimed at the workers' part of the
  // run, the ciphertext written before it shows that it landed there.
  const std::string trace = dir.path("trace");
  const struct {
    const char* name;
    testing::RunOptions options;
    std::string_view error;
    bool once_workers_run = false;
  } cases[] = {
      // The third read of INPUT, some 128 KiB in, with the workers running and writing (-f).
      {"a read error",
       testing::on_processors(
           testing::under_strace_logged(
               trace, {"-f", "-e", "inject=read:error=EIO:when=3", "-P", plain, "-P", cipher}),
           2),
       testing::IO_ERROR, true},
      // bash counts the file-size limit in KiB.
      {"a file-size limit of 1 KiB",
       {.wrapper = testing::under_ulimit('f', 1)},
       testing::TOO_LARGE},
      {"a file-size limit of 300 KiB",
       {.wrapper = testing::under_ulimit('f', 300)},
       testing::TOO_LARGE},
      // Past the first MiB, where the workers write the chunks they finished (and the zeros past
      // the records cannot reach beyond the limit).
      {"a file-size limit of 5000 KiB",
       {.wrapper = testing::under_ulimit('f', 5000)},
       testing::TOO_LARGE},
      // A full disk as some thread makes its 30th write of the ciphertext (strace counts each
      // thread's calls apart): about 18 writes make the first MiB, on the command's thread, and
      // the rest, about 100, are shared by the two threads.
      {"no space left once the workers write",
       testing::on_processors(
           testing::under_strace_logged(
               trace, {"-f", "-e", "inject=write:error=ENOSPC:when=30", "-P", cipher}),
           2),
       testing::NO_SPACE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run_program({"encrypt", plain, cipher, key}, c.options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.error);
    if (c.once_workers_run) {
      testing::expect_fault_once_workers_run(testing::bytes_before_fault(trace, "write"));
    }
    EXPECT_FALSE(read_file(cipher).empty());
    EXPECT_TRUE(decrypts_whole_or_cut());
  }
}

}  // namespace
}  // namespace vandrel
