// The program on every processor against the program on one (taskset -c 0, where it goes record
// by record on its own thread): with the same seed, pinned through a test-only getrandom, the same
// ciphertext; and for every failure inside the pipeline the same status, the same error line and
// the same bytes on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

#include "pipeline/processors.hpp"
#include "support/process.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::run_program;
using testing::RunOptions;
using testing::RunResult;

struct Outcome {
  RunResult result;
  Bytes output;
};

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (available_cpus() < 2) GTEST_SKIP() << "one processor: nothing to compare";
    if (!testing::have_command("taskset")) GTEST_SKIP() << "taskset is not installed";
    testing::write_file(key, testing::fixture_key_file());
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
      plaintext[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
    }
    testing::write_file(plain, plaintext);
  }

  // Runs the program with a pinned seed, under `wrapper` (strace, a shell that sets a limit), on
  // all processors or on one; returns what it did and what OUTPUT (`output`, a file of the test's
  // directory, removed first; none for a device) then holds.
  Outcome run(const std::vector<std::string>& arguments, const std::optional<std::string>& output,
              const std::vector<std::string>& wrapper, bool one_cpu) {
    RunOptions options = testing::with_pinned_seed("20261217");
    if (failing_reads) {
      options = testing::with_failing_reads(options, failing_reads->first, failing_reads->second);
    }
    if (one_cpu) options.wrapper = {"taskset", "-c", "0"};
    options.wrapper.insert(options.wrapper.end(), wrapper.begin(), wrapper.end());
    if (output) dir.remove(*output);
    Outcome outcome{run_program(arguments, options), {}};
    if (output) outcome.output = read_file(*output);
    return outcome;
  }

  // Returns the exit status. With `prefix_of`, the two runs may stop at different places (a
  // read that fails by its number, where the two read in pieces of different sizes): each
  // output must then be a beginning of `*prefix_of`, the rest as above.
  int expect_same_on_one_and_all(const std::vector<std::string>& arguments,
                                 const std::optional<std::string>& output,
                                 const std::vector<std::string>& wrapper = {},
                                 const Bytes* prefix_of = nullptr) {
    const Outcome one = run(arguments, output, wrapper, true);
    const Outcome all = run(arguments, output, wrapper, false);
    EXPECT_EQ(all.result.status, one.result.status);
    EXPECT_EQ(all.result.err, one.result.err);
    if (prefix_of != nullptr) {
      for (const Bytes* written : {&one.output, &all.output}) {
        EXPECT_LE(written->size(), prefix_of->size());
        EXPECT_TRUE(std::equal(written->begin(), written->end(), prefix_of->begin()));
      }
      return one.result.status;
    }
    EXPECT_EQ(all.output.size(), one.output.size());
    EXPECT_TRUE(all.output == one.output);
    return one.result.status;
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string plain = dir.path("plain");
  const std::string cipher = dir.path("cipher");
  const std::string back = dir.path("back");
  Bytes plaintext = Bytes(300000);  // some 18 chunks of blocks, 8 MB of ciphertext
  // Where set, the runs' reads of this file fail from this byte on.
  std::optional<std::pair<std::string, std::uint64_t>> failing_reads;
};

// The suites of this fixture, named for their labels (see tests/CMakeLists.txt).
class PipelineFailuresRootThreadsTest : public ThreadsTest {};

TEST_F(ThreadsTest, OneProcessorAndAllWriteTheSameFiles) {
  const Outcome one = run({"encrypt", plain, cipher, key}, cipher, {}, true);
  const Outcome all = run({"encrypt", plain, cipher, key}, cipher, {}, false);
  ASSERT_EQ(one.result.status, 0) << one.result.err;
  ASSERT_EQ(all.result.status, 0) << all.result.err;
  EXPECT_TRUE(all.output == one.output);
  testing::write_file(cipher, all.output);
  EXPECT_EQ(expect_same_on_one_and_all({"decrypt", cipher, back, key}, back), 0);
  EXPECT_EQ(read_file(back), plaintext);
}

// A thread per processor the program sees (the test library reports 15, 64 or 1024): the command's
// and one for each other, a worker (decrypt's workers read the pieces of ciphertext they decrypt),
// as many workers as their memory holds: all of 15 and of 64, and past that as many as fit. strace
// counts the threads each run starts, and the bytes are those of one processor.
TEST_F(ThreadsTest, OneWorkerPerProcessorUpToWhatTheirMemoryHolds) {
  if (!testing::have_command("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string trace = dir.path("trace");
  const Outcome one = run({"encrypt", plain, cipher, key}, cipher, {}, true);
  ASSERT_EQ(one.result.status, 0) << one.result.err;
  testing::write_file(dir.path("given"), one.output);
  const struct {
    unsigned cpus;
    std::size_t least;
    std::size_t most;
  } cases[] = {{15, 14, 14}, {64, 63, 63}, {1024, 63, 1023}};
  for (const auto& c : cases) {
    for (const bool encrypt : {true, false}) {
      SCOPED_TRACE(std::to_string(c.cpus) + (encrypt ? " processors, encrypt" : ", decrypt"));
      const std::string& output = encrypt ? cipher : back;
      dir.remove(output);
      RunOptions options = testing::with_pinned_seed("20261217", c.cpus);
      options.wrapper = {"strace", "-f", "-qq", "-e", "trace=exit", "-o", trace};
      const RunResult result = run_program(
          {encrypt ? "encrypt" : "decrypt", encrypt ? plain : dir.path("given"), output, key},
          options);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(read_file(output) == (encrypt ? one.output : plaintext));
      // Every thread but the command's ends with exit, the process with exit_group.
      const Bytes text = read_file(trace);
      std::istringstream lines(std::string(text.begin(), text.end()));
      std::size_t threads = 0;
      for (std::string line; std::getline(lines, line);) {
        if (line.find(" exit(") != std::string::npos) ++threads;
      }
      EXPECT_GE(threads, c.least);
      EXPECT_LE(threads, c.most);
    }
  }
}

TEST_F(PipelineFailuresRootThreadsTest, FailuresInsideThePipelineLeaveTheSameFiles) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ASSERT_EQ(run({"encrypt", plain, cipher, key}, cipher, {}, false).result.status, 0);
  const Bytes ciphertext = read_file(cipher);
  // The n-th read of `path` fails; strace logs the reads and writes of `path` and of `shown`
  // (-f: on every thread). The run on all processors is the second, and its log is checked for
  // where the fault landed. Decrypt on all processors reads the ciphertext by position, each
  // worker its own pieces, so that strace's count of each thread's reads says nothing of where
  // they are: there the reads that reach the ciphertext's middle byte fail (the test library).
  const std::string trace = dir.path("trace");
  const auto failing_read = [&](const std::string& path, int n, const std::string& shown) {
    return std::vector<std::string>{"strace",
                                    "-f",
                                    "-qq",
                                    "-o",
                                    trace,
                                    "-e",
                                    "inject=read,pread64:error=EIO:when=" + std::to_string(n),
                                    "-P",
                                    path,
                                    "-P",
                                    shown};
  };
  const auto file_limit = [](unsigned kib) { return testing::under_ulimit('f', kib); };
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::string> output;  // none: a device, compared by status and error line
    std::vector<std::string> wrapper;
    const Bytes* prefix_of = nullptr;
    const char* ciphertext_call = nullptr;  // with a fault aimed at the workers' part: the
                                            // calls that move the ciphertext
    bool fail_in_the_middle = false;        // the reads of INPUT's middle byte fail
  } cases[] = {
      {"encrypt, a read error in a middle chunk",
       {"encrypt", plain, cipher, key},
       cipher,
       failing_read(plain, 3, cipher),
       nullptr,
       "write"},
      {"encrypt, a file-size limit", {"encrypt", plain, cipher, key}, cipher, file_limit(3000)},
      {"encrypt to a full device", {"encrypt", plain, "/dev/full", key}, std::nullopt, {}},
      {"decrypt, a read error in a middle chunk",
       {"decrypt", dir.path("given"), back, key},
       back,
       {},
       &plaintext,
       nullptr,
       true},
      {"decrypt, a file-size limit",
       {"decrypt", dir.path("given"), back, key},
       back,
       file_limit(100)},
      {"decrypt to a full device",
       {"decrypt", dir.path("given"), "/dev/full", key},
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir.path("given"), ciphertext);
    failing_reads.reset();
    if (c.fail_in_the_middle) failing_reads.emplace(c.arguments[1], ciphertext.size() / 2);
    EXPECT_EQ(expect_same_on_one_and_all(c.arguments, c.output, c.wrapper, c.prefix_of), 1);
    if (c.ciphertext_call != nullptr) {
      testing::expect_fault_once_workers_run(testing::bytes_before_fault(trace, c.ciphertext_call));
    }
  }
}

}  // namespace
}  // namespace vandrel
