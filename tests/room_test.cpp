// Room on the disk for a ciphertext, on a small tmpfs of the test's own: a run between regular
// files that cannot fit fails before OUTPUT loses anything, the room is held while it runs, and
// what it did not fill is given back at its end, whether it succeeded or failed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/error_lines.hpp"
#include "support/process.hpp"
#include "support/small_disk.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::run_program;
using testing::write_file;

constexpr std::size_t DISK_BYTES = std::size_t{4} << 20;
// With the fixture key a record takes at most 5 + 211 bytes.
constexpr std::size_t MOST_RECORD_BYTES = 216;

std::uint64_t most_ciphertext_bytes(std::size_t plaintext_bytes) {
  return (plaintext_bytes / 8 + 1) * MOST_RECORD_BYTES;
}

// The bytes of disk a file holds.
std::uint64_t allocated(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    write_file(key, testing::fixture_key_file());
    write_file(small, Bytes(100000, 0x5A));  // 2.7 MB of ciphertext: fits
    write_file(large, Bytes(200000, 0xA5));  // 5.4 MB: does not
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string small = dir.path("small");
  const std::string large = dir.path("large");
  const std::string on_disk = dir.path("disk");
  testing::SmallDisk disk{on_disk, DISK_BYTES};  // after `dir`: unmounted before it goes
  const std::string output = on_disk + "/out.vc";
};

TEST_F(RoomTest, ARunThatCannotFitFailsBeforeOutputChanges) {
  const struct {
    const char* name;
    std::optional<Bytes> existing;
  } cases[] = {{"new OUTPUT", std::nullopt}, {"existing OUTPUT", testing::bytes_of("precious")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.remove(output);
    if (c.existing) write_file(output, *c.existing);
    const testing::RunResult result = run_program({"encrypt", large, output, key});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, testing::NO_SPACE);
    EXPECT_EQ(read_file(output), c.existing.value_or(Bytes()));
  }
}

// An existing OUTPUT that fills most of the disk is counted as room: emptying it frees it.
TEST_F(RoomTest, TheBlocksOfTheOldOutputCountAsRoom) {
  write_file(output, Bytes(3 << 20, 1));
  ASSERT_GE(allocated(output), std::uint64_t{3} << 20);
  const testing::RunResult result = run_program({"encrypt", small, output, key});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(run_program({"decrypt", output, dir.path("back"), key}).status, 0);
  EXPECT_EQ(read_file(dir.path("back")), read_file(small));
}

// The room is reserved without changing the size, and what the records did not fill is given
// back on success and on a failure inside the run (a read error on the second read of INPUT).
TEST_F(RoomTest, TheRoomIsHeldAndGivenBack) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string trace = dir.path("trace");
  // Traces what is done to INPUT and OUTPUT; `fault` is injected into the calls on them.
  const auto traced = [&](const std::string& fault) {
    std::vector<std::string> options = {"-e", "trace=fallocate,read", "-P", small, "-P", output};
    if (!fault.empty()) options.insert(options.end(), {"-e", fault});
    testing::RunOptions run = testing::under_strace(options);
    run.wrapper[3] = trace;  // strace -o TRACE
    return run;
  };
  const struct {
    const char* name;
    std::string fault;
    int status;
  } cases[] = {{"success", "", 0}, {"a failed read", "inject=read:error=EIO:when=2", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(output, {});  // there already, so that strace can follow it by name
    const testing::RunResult result = run_program({"encrypt", small, output, key}, traced(c.fault));
    EXPECT_EQ(result.status, c.status) << result.err;
    const Bytes calls = read_file(trace);
    const std::string text(calls.begin(), calls.end());
    const std::string reserved =
        "FALLOC_FL_KEEP_SIZE, 0, " + std::to_string(most_ciphertext_bytes(100000)) + ") = 0";
    EXPECT_NE(text.find(reserved), std::string::npos) << text;
    const auto size = static_cast<std::uint64_t>(read_file(output).size());
    EXPECT_LT(size, most_ciphertext_bytes(100000));
    EXPECT_LE(allocated(output), size + 4096);
  }
}

}  // namespace
}  // namespace vandrel
