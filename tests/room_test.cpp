// Room on the disk for a ciphertext, on a small tmpfs of the test's own: a run between regular
// files that cannot fit fails before OUTPUT loses anything, the room is held while it runs, and
// what it did not fill is given back at its end, whether it succeeded or failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "io/disk_room.hpp"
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

  // encrypt of `small` into a new OUTPUT, sent `signal` by strace as the program enters its
  // `when`-th call of `call` on OUTPUT.
  testing::RunResult encrypt_stopped(int signal, const std::string& call, int when) {
    write_file(output, {});
    return run_program(
        {"encrypt", small, output, key},
        testing::under_strace({"-e",
                               "inject=" + call + ":signal=" + std::to_string(signal) +
                                   ":when=" + std::to_string(when),
                               "-P", output}));
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string small = dir.path("small");
  const std::string large = dir.path("large");
  const std::string on_disk = dir.path("disk");
  testing::SmallDisk disk{on_disk, DISK_BYTES};  // after `dir`: unmounted before it goes
  const std::string output = on_disk + "/out.vc";
};

// The suites of this fixture, named for their labels (see tests/CMakeLists.txt).
class RoomRootTest : public RoomTest {};
class RoomRootThreadsTest : public RoomTest {};

TEST_F(RoomRootTest, ARunThatCannotFitFailsBeforeOutputChanges) {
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
    if (c.existing) {
      EXPECT_EQ(read_file(output), *c.existing);
    } else {
      EXPECT_NE(::access(output.c_str(), F_OK), 0) << "a new OUTPUT is left behind";
    }
  }
}

// An existing OUTPUT that fills most of the disk is counted as room: emptying it frees it.
TEST_F(RoomRootThreadsTest, TheBlocksOfTheOldOutputCountAsRoom) {
  write_file(output, Bytes(3 << 20, 1));
  ASSERT_GE(allocated(output), std::uint64_t{3} << 20);
  const testing::RunResult result = run_program({"encrypt", small, output, key});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(run_program({"decrypt", output, dir.path("back"), key}).status, 0);
  EXPECT_EQ(read_file(dir.path("back")), read_file(small));
}

// What a traced run did to OUTPUT's room: its reservations, in order, the bytes written, and
// whether every write ended within the room held by then. Joins the two halves of a call that
// strace split around another thread's.
struct RoomTrace {
  struct Reservation {
    std::uint64_t offset;
    std::uint64_t length;
  };
  std::vector<Reservation> reservations;
  std::uint64_t written = 0;
  bool every_write_within_room = true;
};

RoomTrace read_room_trace(const std::string& log) {
  static const std::regex unfinished(R"(^(\d+) +(.*) <unfinished \.\.\.>$)");
  static const std::regex resumed(R"(^(\d+) +<\.\.\. \w+ resumed>(.*)$)");
  static const std::regex fallocate(
      R"(^(?:\d+ +)?fallocate\(\d+, FALLOC_FL_KEEP_SIZE, (\d+), (\d+)\) += 0$)");
  static const std::regex write(R"(^(?:\d+ +)?write\(\d+, .* = (\d+)$)");
  RoomTrace trace;
  std::uint64_t held = 0;
  std::map<std::string, std::string> halves;
  std::ifstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, unfinished)) {
      halves[match[1]] = match[2];
      continue;
    }
    if (std::regex_match(line, match, resumed)) line = halves[match[1]] + match[2].str();
    if (std::regex_match(line, match, fallocate)) {
      const RoomTrace::Reservation taken{std::stoull(match[1]), std::stoull(match[2])};
      trace.reservations.push_back(taken);
      held = std::max(held, taken.offset + taken.length);
    } else if (std::regex_match(line, match, write)) {
      trace.written += std::stoull(match[1]);
      trace.every_write_within_room = trace.every_write_within_room && trace.written <= held;
    }
  }
  return trace;
}

// The room is reserved without changing the size, and what the records did not fill is given
// back on success and on a failure inside the run (a read error on the second read of INPUT). An
// OUTPUT that holds bytes has all of it held before it is emptied; an empty one has it held in
// pieces, one after the other from the start, each before a write reaches into it, on whichever
// thread writes.
TEST_F(RoomRootThreadsTest, TheRoomIsHeldAndGivenBack) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string trace = dir.path("trace");
  // Traces what is done to INPUT and OUTPUT by every thread; `fault` is injected into the calls
  // on them.
  const auto traced = [&](const std::string& fault) {
    std::vector<std::string> options = {"-f", "-e",  "trace=fallocate,read,write", "-P", small,
                                        "-P", output};
    if (!fault.empty()) options.insert(options.end(), {"-e", fault});
    testing::RunOptions run = testing::under_strace(options);
    run.wrapper[3] = trace;  // strace -o TRACE
    return run;
  };
  const std::uint64_t bound = most_ciphertext_bytes(100000);
  const struct {
    const char* name;
    Bytes existing;
    std::string fault;
    int status;
  } cases[] = {{"success", {}, "", 0},
               {"a failed read", {}, "inject=read:error=EIO:when=2", 1},
               {"an OUTPUT that holds bytes", testing::bytes_of("precious"), "", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(output, c.existing);  // there already, so that strace can follow it by name
    const testing::RunResult result = run_program({"encrypt", small, output, key}, traced(c.fault));
    EXPECT_EQ(result.status, c.status) << result.err;
    const RoomTrace room = read_room_trace(trace);
    ASSERT_FALSE(room.reservations.empty());
    EXPECT_EQ(room.reservations[0].offset, 0U);
    if (c.existing.empty()) {
      // One piece after the other, up to what the records took, each at most twice the one
      // before it.
      std::uint64_t end = 0;
      std::uint64_t most = ROOM_PIECE_BYTES;
      for (const RoomTrace::Reservation& taken : room.reservations) {
        EXPECT_EQ(taken.offset, end);
        EXPECT_LE(taken.length, most);
        end = taken.offset + taken.length;
        most = 2 * taken.length;
      }
      EXPECT_GE(end, room.written);
      EXPECT_LE(end, bound);
      if (c.status == 0) {
        EXPECT_GT(room.reservations.size(), 1U);
      }
    } else {
      EXPECT_EQ(room.reservations[0].length, bound);
    }
    EXPECT_TRUE(room.every_write_within_room) << "a write went past the room held";
    EXPECT_GT(room.written, 0U);
    const auto size = static_cast<std::uint64_t>(read_file(output).size());
    EXPECT_LT(size, bound);
    EXPECT_LE(allocated(output), size + 4096);
  }
}

// A reservation refused before OUTPUT is emptied (a file system that reports room it cannot give,
// as ext4 does for root when only its reserve is left) fails the run with OUTPUT as it was. An
// empty OUTPUT has its room held as it is written: a piece refused midway (the second, on one
// processor) fails the write that needed it, and leaves a cut ciphertext with its room given back.
TEST_F(RoomRootTest, ARefusedReservationFailsTheRun) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    const char* name;
    Bytes existing;
    int when;
  } cases[] = {{"an OUTPUT that holds bytes", testing::bytes_of("precious"), 1},
               {"an empty OUTPUT, midway", {}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(output, c.existing);
    const testing::RunResult result =
        run_program({"encrypt", small, output, key},
                    testing::on_processors(
                        testing::under_strace(
                            {"-e", "inject=fallocate:error=ENOSPC:when=" + std::to_string(c.when),
                             "-P", output}),
                        1));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, testing::NO_SPACE);
    if (!c.existing.empty()) {
      EXPECT_EQ(read_file(output), c.existing);
      continue;
    }
    const auto size = static_cast<std::uint64_t>(read_file(output).size());
    EXPECT_GE(size, ROOM_PIECE_BYTES / 2);
    EXPECT_LE(allocated(output), size + 4096);
    const testing::RunResult decrypted = run_program({"decrypt", output, dir.path("back"), key});
    EXPECT_EQ(decrypted.status, 1);
    EXPECT_EQ(decrypted.err, testing::CUT);
  }
}

// A stop by any signal whose default ends the process gives back the room held past what was
// written, then the process dies of that signal; what it leaves is reported as cut, or, where the
// zeros kept past the records are read as records of zero, as ending without a fill block. SIGKILL
// cannot be caught: the room held ahead of the writes stays.
TEST_F(RoomRootTest, AStoppedRunGivesBackItsRoom) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    const char* name;
    int signal;
    bool given_back;
  } cases[] = {{"INT", SIGINT, true},       {"TERM", SIGTERM, true},     {"HUP", SIGHUP, true},
               {"QUIT", SIGQUIT, true},     {"USR1", SIGUSR1, true},     {"USR2", SIGUSR2, true},
               {"ALRM", SIGALRM, true},     {"VTALRM", SIGVTALRM, true}, {"PROF", SIGPROF, true},
               {"XCPU", SIGXCPU, true},     {"POLL", SIGPOLL, true},     {"PWR", SIGPWR, true},
               {"STKFLT", SIGSTKFLT, true}, {"KILL", SIGKILL, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::RunResult result = encrypt_stopped(c.signal, "write", 3);
    EXPECT_EQ(result.status, 128 + c.signal) << result.err;
    const auto size = static_cast<std::uint64_t>(read_file(output).size());
    EXPECT_GT(size, 0U);
    EXPECT_LT(size, most_ciphertext_bytes(100000) / 2);
    if (c.given_back) {
      EXPECT_LE(allocated(output), size + 4096);
    } else {
      // At most the piece held ahead of the writes stays (less than the whole ciphertext).
      EXPECT_LE(allocated(output), size + ROOM_PIECE_BYTES + 4096);
    }
    const testing::RunResult decrypted = run_program({"decrypt", output, dir.path("back"), key});
    EXPECT_EQ(decrypted.status, 1);
    EXPECT_TRUE(decrypted.err == testing::CUT || decrypted.err == testing::NO_FILL_BLOCK)
        << decrypted.err;
  }
}

// A stop that comes while the room is being reserved (strace sends it as the program enters the
// reservation's fallocate, so the whole reservation is made with the signal pending) waits for
// the handler, which gives the room back: no signal ends the run holding it, SIGQUIT included,
// which does not cut a tmpfs reservation short.
TEST_F(RoomRootTest, AStopDuringTheReservationGivesBackTheRoom) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    const char* name;
    int signal;
  } cases[] = {{"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
               {"USR1", SIGUSR1}, {"ALRM", SIGALRM}, {"XCPU", SIGXCPU}, {"PWR", SIGPWR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::RunResult result = encrypt_stopped(c.signal, "fallocate", 1);
    EXPECT_EQ(result.status, 128 + c.signal) << result.err;
    EXPECT_TRUE(read_file(output).empty());
    EXPECT_EQ(allocated(output), 0U);
  }
}

// genkey holds the room for its key before an old key changes: on a full disk a new key file is
// not left behind, an old key whose room is refused stays as it was, and an old key that has its
// blocks already is rewritten in them.
TEST_F(RoomRootTest, GenkeyOnAFullDisk) {
  const std::string old_key = on_disk + "/old.key";
  ASSERT_EQ(run_program({"genkey", old_key}).status, 0);
  const Bytes old = read_file(old_key);
  {
    std::ofstream filler(on_disk + "/filler", std::ios::binary);
    const std::string page(4096, 'f');
    const auto length = static_cast<std::streamsize>(page.size());
    while (filler.write(page.data(), length) && filler.flush()) {
    }
  }
  const std::string new_key = on_disk + "/new.key";
  const testing::RunResult full = run_program({"genkey", new_key});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, testing::NO_SPACE);
  EXPECT_NE(::access(new_key.c_str(), F_OK), 0) << "a key file that could not be written is left";

  if (testing::why_strace_cannot_follow_paths().empty()) {
    const testing::RunResult refused =
        run_program({"genkey", old_key},
                    testing::under_strace({"-e", "inject=fallocate:error=ENOSPC", "-P", old_key}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, testing::NO_SPACE);
    EXPECT_EQ(read_file(old_key), old);
  }

  const testing::RunResult rewritten = run_program({"genkey", old_key});
  EXPECT_EQ(rewritten.status, 0) << rewritten.err;
  EXPECT_EQ(read_file(old_key).size(), old.size());
  EXPECT_NE(read_file(old_key), old);
}

// ramfs, and a tmpfs without a size, report no blocks at all: the room check has nothing to count
// and lets the run go on.
TEST(RoomWithoutSizeRootTest, FileSystemsWithoutASizeTakeAnyCiphertext) {
  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  write_file(key, testing::fixture_key_file());
  write_file(dir.path("plain"), Bytes(100, 0x42));
  for (const auto& [type, options] :
       std::vector<std::pair<const char*, std::string>>{{"ramfs", ""}, {"tmpfs", "size=0"}}) {
    SCOPED_TRACE(type);
    const std::string mounted = dir.path(type);
    const testing::SmallDisk disk(mounted, type, options);
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    const std::string output = mounted + "/out.vc";
    const testing::RunResult result = run_program({"encrypt", dir.path("plain"), output, key});
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(run_program({"decrypt", output, dir.path("back"), key}).status, 0);
    EXPECT_EQ(read_file(dir.path("back")), Bytes(100, 0x42));
  }
}

}  // namespace
}  // namespace vandrel
