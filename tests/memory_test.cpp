// Memory end to end: a limit on the address space is an error line (ENOMEM, exit 1), never an
// abort, and never worse on many processors than on one; and the peak memory of a run does not
// grow with the number of processors (simulated through a test-only sched_getaffinity). Seeds are
// pinned, so every run of a command writes the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/error_lines.hpp"
#include "support/process.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::run_program;
using testing::RunResult;

// A hand-made key of eight numbers 2^k - 1 for distinct primes k near `bits`: pairwise coprime,
// so they have a CRT basis, and large enough that a chunk holds a single block.
Bytes large_key_file(unsigned bits) {
  std::vector<mpz_class> numbers;
  for (unsigned k = bits; numbers.size() < 8; ++k) {
    if (mpz_class(k) < 2 || mpz_probab_prime_p(mpz_class(k).get_mpz_t(), 25) == 0) continue;
    mpz_class number;
    mpz_ui_pow_ui(number.get_mpz_t(), 2, k);
    numbers.push_back(number - 1);
  }
  return testing::key_file_of(numbers);
}

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(VANDREL_UNDER_ASAN) || defined(VANDREL_UNDER_TSAN)
    GTEST_SKIP() << "the sanitizers reserve memory of their own";
#endif
    testing::write_file(key, testing::fixture_key_file());
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
      plaintext[i] = static_cast<std::uint8_t>(i * 11 + i / 509);
    }
    testing::write_file(plain, plaintext);
  }

  // Runs the program with a pinned seed, as on `cpus` processors (0: as the machine has), under
  // the address-space limit `limit_kib` (0: none); OUTPUT is removed first.
  RunResult run(const std::vector<std::string>& arguments, unsigned cpus, unsigned limit_kib = 0,
                const std::vector<std::string>& wrapper = {}) {
    testing::RunOptions options =
        testing::with_pinned_seed("31337", cpus > 0 ? std::optional<unsigned>(cpus) : std::nullopt);
    options.wrapper = limit_kib > 0 ? testing::under_ulimit('v', limit_kib) : wrapper;
    dir.remove(arguments[2]);
    return run_program(arguments, options);
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string plain = dir.path("plain");
  const std::string cipher = dir.path("cipher");
  const std::string back = dir.path("back");
  Bytes plaintext = Bytes(600000);  // 75,000 blocks: workers start, many chunks pass
};

// The suites of this fixture, named for their labels (see tests/CMakeLists.txt).
class MemorySlowTest : public MemoryTest {};
class MemorySlowThreadsTest : public MemoryTest {};

// A sweep of limits from where the program cannot even load to where every run fits: on one
// processor, on this machine's and on 8, each run ends with status 0 or with the ENOMEM line and
// status 1; where one processor succeeds, all succeed, with the same bytes.
TEST_F(MemorySlowThreadsTest, ALimitWhereOneProcessorSucceedsIsEnoughForAll) {
  ASSERT_EQ(run({"encrypt", plain, cipher, key}, 1).status, 0);
  const Bytes ciphertext = read_file(cipher);
  const std::string given = dir.path("given");
  testing::write_file(given, ciphertext);
  std::size_t one_succeeded = 0;
  for (unsigned limit = 5000; limit <= 20000; limit += 1000) {
    for (const bool encrypt : {true, false}) {
      const std::vector<std::string> arguments =
          encrypt ? std::vector<std::string>{"encrypt", plain, cipher, key}
                  : std::vector<std::string>{"decrypt", given, back, key};
      const Bytes& expected = encrypt ? ciphertext : plaintext;
      SCOPED_TRACE(std::string(arguments[0]) + " under " + std::to_string(limit) + " KiB");
      const RunResult one = run(arguments, 1, limit);
      if (one.status == 127) continue;  // the program cannot even be loaded
      const bool fits = one.status == 0;
      one_succeeded += fits ? 1 : 0;
      for (const unsigned cpus : {1U, 0U, 8U}) {
        SCOPED_TRACE(std::to_string(cpus) + " processors (0: this machine's)");
        const RunResult result = cpus == 1 ? one : run(arguments, cpus, limit);
        if (result.status == 0) {
          EXPECT_EQ(read_file(arguments[2]), expected);
          continue;
        }
        EXPECT_FALSE(fits) << result.err;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, testing::OUT_OF_MEMORY);
      }
    }
  }
  EXPECT_GT(one_succeeded, 0U);  // the sweep reached limits that fit
}

// Limits in fine steps from where the program first loads to where it first succeeds: memory
// that runs out before the arguments are read, or before the C++ runtime could set aside its own
// emergency memory, is the ENOMEM line and status 1 too, never an abort.
TEST_F(MemorySlowTest, NoLimitEndsInAnAbort) {
  ASSERT_EQ(run({"encrypt", plain, cipher, key}, 1).status, 0);
  const std::string given = dir.path("given");
  testing::write_file(given, read_file(cipher));
  const std::vector<std::vector<std::string>> commands = {
      {"genkey", dir.path("new.key")},
      {"encrypt", plain, cipher, key},
      {"decrypt", given, back, key},
  };
  for (const std::vector<std::string>& arguments : commands) {
    const std::string& output = arguments[arguments.size() == 2 ? 1 : 2];
    ::unlink(output.c_str());
    bool loaded = false;
    bool succeeded = false;
    for (unsigned limit = 3000; limit <= 40000 && !succeeded; limit += 8) {
      SCOPED_TRACE(arguments[0] + " under " + std::to_string(limit) + " KiB");
      const RunResult result =
          run_program(arguments, {.wrapper = testing::under_ulimit('v', limit)});
      if (result.status == 127 && !loaded) continue;  // the program cannot even be loaded
      loaded = true;
      succeeded = result.status == 0;
      if (!succeeded) {
        ASSERT_EQ(result.status, 1) << result.err;
        ASSERT_EQ(result.err, testing::OUT_OF_MEMORY);
        // A new OUTPUT that the run did not write to is taken back.
        ASSERT_FALSE(::access(output.c_str(), F_OK) == 0 && read_file(output).empty()) << output;
      }
      ::unlink(output.c_str());
    }
    EXPECT_TRUE(loaded && succeeded) << arguments[0];
  }
}

// Peak memory as on 1 to 1024 processors: under 32 MiB with a generated key, however many
// workers start (one per processor, as many as the workers' 24 MiB hold), and within the
// one-processor run plus that budget and half again with any key (here one whose records are
// 100 KiB, so that a chunk holds a few blocks and the per-key set-up is large). /usr/bin/time
// measures it: a child forked from this test process would count the test's own memory as its
// peak.
TEST_F(MemorySlowThreadsTest, PeakMemoryDoesNotGrowWithProcessors) {
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
  const std::string peak_file = dir.path("peak");
  const auto peak = [&](const std::vector<std::string>& arguments, unsigned cpus) {
    const RunResult result =
        run(arguments, cpus, 0, {"/usr/bin/time", "-f", "%M", "-o", peak_file});
    EXPECT_EQ(result.status, 0) << result.err;
    const Bytes text = read_file(peak_file);
    return std::stol(std::string(text.begin(), text.end()));
  };
  const std::string large_key = dir.path("large.key");
  testing::write_file(large_key, large_key_file(100000));
  const std::string short_plain = dir.path("short");
  testing::write_file(short_plain, Bytes(plaintext.begin(), plaintext.begin() + 8000));
  ASSERT_EQ(run({"encrypt", plain, cipher, key}, 1).status, 0);
  const std::string given = dir.path("given");
  testing::write_file(given, read_file(cipher));
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    long cap_kib;  // whatever the one-processor run takes
  } cases[] = {
      {"encrypt", {"encrypt", plain, cipher, key}, 32 << 10},
      {"decrypt", {"decrypt", given, back, key}, 32 << 10},
      {"encrypt with a large key", {"encrypt", short_plain, cipher, large_key}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long one = peak(c.arguments, 1);
    const Bytes expected = read_file(c.arguments[2]);
    for (const unsigned cpus : {2U, 8U, 15U, 64U, 1024U}) {
      SCOPED_TRACE(std::to_string(cpus) + " processors");
      const long many = peak(c.arguments, cpus);
      EXPECT_EQ(read_file(c.arguments[2]), expected);
      EXPECT_LE(many, one * 3 / 2 + (24 << 10)) << "one processor: " << one << " KiB";
      if (c.cap_kib > 0) {
        EXPECT_LT(many, c.cap_kib);
      }
    }
  }
}

}  // namespace
}  // namespace vandrel
