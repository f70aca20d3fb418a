// What a slip of the hand costs: swapped arguments, a wrong key, a cut ciphertext over an OUTPUT
// that holds a file; names that reach INPUT or KEY through the process's own descriptors; and
// descriptors the process was given, named as OUTPUT, which are written where they stand.
#include <fcntl.h>
#include <gmpxx.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "io/memory_stream.hpp"
#include "key/key.hpp"
#include "record/integer_record.hpp"
#include "support/error_lines.hpp"
#include "support/process.hpp"
#include "support/small_disk.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::REFUSED_AS_INPUT;
using testing::REFUSED_AS_KEY;
using testing::run_program;
using testing::RunResult;
using testing::write_file;

// Runs `shell` with the program as "$@".
RunResult through_shell(const std::string& shell, const std::vector<std::string>& arguments) {
  return run_program(arguments, {.wrapper = {"bash", "-c", shell, "bash"}});
}

class SlipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(key, testing::fixture_key_file());
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
      plaintext[i] = static_cast<std::uint8_t>(i * 29 + i / 1021);
    }
    write_file(plain, plaintext);
    ASSERT_EQ(
        run_program({"encrypt", plain, cipher, key}, testing::with_pinned_seed("2027", 1)).status,
        0);
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string plain = dir.path("plain");
  const std::string cipher = dir.path("cipher");
  Bytes plaintext = Bytes(70000);  // about 1.9 MB of records: the workers of the chunked loop start
};

// The suites of this fixture, named for their labels (see tests/CMakeLists.txt).
class SlipsThreadsTest : public SlipsTest {};
class SlipsRootTest : public SlipsTest {};
class SlipsRootThreadsTest : public SlipsTest {};

// An OUTPUT that holds a file is emptied only for a ciphertext that decrypts whole with this key;
// otherwise the run ends with the error it would have reached after writing every block (the
// error a run into a new file gives), and OUTPUT is as it was. An INPUT whose first record is one
// that encrypt never writes (the disk image) is refused as no ciphertext. On one thread and on
// two.
TEST_F(SlipsThreadsTest, AnOutputThatHoldsAFileKeepsItUnlessTheCiphertextIsWhole) {
  const Bytes ciphertext = read_file(cipher);
  const std::string other_key = dir.path("other.key");
  ASSERT_EQ(run_program({"genkey", other_key}, testing::with_pinned_seed("2027", 1)).status, 0);
  // A disk image: 32 KiB of zeros (6553 records of zero and a part), then bytes of no pattern.
  Bytes image(32768, 0);
  for (std::size_t i = 0; i < 100000; ++i) image.push_back(static_cast<std::uint8_t>(i * i >> 3));
  write_file(dir.path("disk.img"), image);
  write_file(dir.path("cut-inside"), Bytes(ciphertext.begin(), ciphertext.end() - 10));
  // The last record removed: the rest ends on a record boundary, with no fill block.
  std::size_t last_start = 0;
  for (std::size_t at = 0; at < ciphertext.size();) {
    last_start = at;
    at = static_cast<std::size_t>(record_end(at, *header_at(ciphertext, at)));
  }
  write_file(
      dir.path("cut-between"),
      Bytes(ciphertext.begin(), ciphertext.begin() + static_cast<std::ptrdiff_t>(last_start)));

  const struct {
    const char* name;
    std::string input;
    std::string key;
    std::string_view error;
  } cases[] = {
      {"INPUT and OUTPUT swapped", dir.path("disk.img"), key, testing::NOT_A_CIPHERTEXT},
      {"another key", cipher, other_key, testing::NO_FILL_BLOCK},
      {"cut inside a record", dir.path("cut-inside"), key, testing::CUT},
      {"cut after a record", dir.path("cut-between"), key, testing::NO_FILL_BLOCK},
      {"whole", cipher, key, ""},
  };
  const std::string output = dir.path("notes.vc");
  const Bytes notes = testing::bytes_of("last year's report, which no slip may destroy");
  for (const unsigned cpus : {1U, 2U}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(cpus) + " processors");
      // Into a new file: the error the run reaches after writing every block.
      dir.remove(output);
      const RunResult fresh =
          run_program({"decrypt", c.input, output, c.key}, testing::with_pinned_seed("2027", cpus));
      // Over a file: the same error, and the file as it was.
      write_file(output, notes);
      const RunResult over =
          run_program({"decrypt", c.input, output, c.key}, testing::with_pinned_seed("2027", cpus));
      EXPECT_EQ(over.status, fresh.status);
      if (c.error == testing::NOT_A_CIPHERTEXT) {
        EXPECT_EQ(fresh.err, testing::CUT);
      } else {
        EXPECT_EQ(over.err, fresh.err);
      }
      if (!c.error.empty()) {
        EXPECT_EQ(over.err, c.error);
      }
      if (std::string_view(c.name) == "whole") {
        EXPECT_EQ(over.status, 0) << over.err;
        EXPECT_EQ(read_file(output), plaintext);
      } else {
        EXPECT_EQ(over.status, 1);
        EXPECT_EQ(read_file(output), notes);
      }
    }
  }
}

// The same file reached through the process's own descriptors, or by a name that the kernel
// resolves only at the open: compared as opened, and refused before anything changes.
TEST_F(SlipsTest, NamesThroughTheProcesssDescriptorsAreTheSameFile) {
  const Bytes key_bytes = read_file(key);
  // INPUT is opened first (descriptor 3), then OUTPUT (4), then KEY.
  const struct {
    std::vector<std::string> arguments;
    std::string_view error;
  } cases[] = {
      {{"decrypt", cipher, key, "/proc/self/fd/4"}, REFUSED_AS_KEY},
      {{"decrypt", cipher, key, "/dev/fd/4"}, REFUSED_AS_KEY},
      {{"encrypt", plain, "/proc/self/fd/3", key}, REFUSED_AS_INPUT},
      {{"encrypt", plain, "/dev/fd/3", key}, REFUSED_AS_INPUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[2] + " " + c.arguments[3]);
    const RunResult result = run_program(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(read_file(key), key_bytes);
    EXPECT_EQ(read_file(plain), plaintext);
  }
}

// A loop device kept in INPUT or KEY, named as OUTPUT, writes over that file: refused.
TEST_F(SlipsRootTest, ALoopDeviceKeptInInputOrKeyIsTheSameFile) {
  if (!testing::have_command("losetup")) GTEST_SKIP() << "losetup is not installed";
  const testing::LoopDevice over_plain(plain, dir.path("listing"));
  if (over_plain.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  const testing::LoopDevice over_key(key, dir.path("listing"));
  ASSERT_FALSE(over_key.path().empty());
  const Bytes key_bytes = read_file(key);
  const struct {
    std::vector<std::string> arguments;
    std::string_view error;
  } cases[] = {
      {{"encrypt", plain, over_plain.path(), key}, REFUSED_AS_INPUT},
      {{"decrypt", cipher, over_key.path(), key}, REFUSED_AS_KEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[2]);
    const RunResult result = run_program(c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.error);
  }
  EXPECT_EQ(read_file(plain), plaintext);
  EXPECT_EQ(read_file(key), key_bytes);
}

// A disk as OUTPUT always holds bytes: decrypt looks the ciphertext over before its first write
// there (another key's, a cut one leave the disk as it was), and encrypt refuses a disk shorter
// than the ciphertext can grow with the no-room line before it writes.
TEST_F(SlipsRootTest, ADiskAsOutputIsLookedOverFirst) {
  if (!testing::have_command("losetup")) GTEST_SKIP() << "losetup is not installed";
  const std::string image = dir.path("disk.img");
  Bytes old_disk(1 << 20);
  for (std::size_t i = 0; i < old_disk.size(); ++i) old_disk[i] = static_cast<std::uint8_t>(i / 7);
  write_file(image, old_disk);
  const testing::LoopDevice disk(image, dir.path("listing"));
  if (disk.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  const std::string other_key = dir.path("other.key");
  ASSERT_EQ(run_program({"genkey", other_key}).status, 0);
  ASSERT_EQ(run_program({"encrypt", plain, dir.path("other.vc"), other_key}).status, 0);
  const Bytes ciphertext = read_file(cipher);
  write_file(dir.path("cut.vc"), Bytes(ciphertext.begin(), ciphertext.end() - 10));
  write_file(dir.path("small"), Bytes(3000, 0x61));
  // Another key's records end the look where one lies above what this key's encrypt writes (a
  // cut), or at the last, which is no fill block.
  const std::vector<std::string_view> another_key = {testing::CUT, testing::NO_FILL_BLOCK};
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string_view> errors;
  } cases[] = {
      {{"decrypt", dir.path("other.vc"), disk.path(), key}, 1, another_key},
      {{"decrypt", dir.path("cut.vc"), disk.path(), key}, 1, {testing::CUT}},
      {{"encrypt", plain, disk.path(), key}, 1, {testing::NO_SPACE}},
      {{"encrypt", dir.path("small"), disk.path(), key}, 0, {""}},
      {{"decrypt", cipher, disk.path(), key}, 0, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
    const RunResult result = run_program(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(std::ranges::find(c.errors, result.err), c.errors.end()) << result.err;
    if (c.status != 0) {
      EXPECT_TRUE(read_file(image) == old_disk) << "the disk changed";
    }
  }
  const Bytes restored = read_file(image);
  EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), restored.begin()));
}

// On a file system that keeps whole seconds (ext4 with 128-byte inodes), a change to INPUT in the
// second of its last change moves none of its times. The look waits for the clock to leave that
// second before it takes INPUT's status, so a change after the look (strace holds the first read
// of the records back while this test writes over the last record) is seen before OUTPUT is
// emptied.
TEST_F(SlipsRootTest, AChangeInTheSecondOfTheLastOneIsSeen) {
  if (const std::string why = testing::why_strace_cannot_follow_paths(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string image = dir.path("seconds.img");
  write_file(image, {});
  ASSERT_EQ(::truncate(image.c_str(), off_t{16} << 20), 0);
  if (!testing::make_file_system("ext4", image, "-I 128")) GTEST_SKIP() << "mkfs.ext4 failed";
  const testing::LoopDevice device(image, dir.path("listing"));
  if (device.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  const std::string mnt = dir.path("seconds");
  const testing::SmallDisk fs(mnt, "ext4", "", device.path());
  ASSERT_TRUE(fs.mounted()) << fs.refusal();
  const std::string input = mnt + "/c.vc";
  const std::string output = dir.path("notes");
  const Bytes notes = testing::bytes_of("notes that a changed INPUT must not cost");
  write_file(output, notes);
  Bytes ciphertext = read_file(cipher);
  const Bytes changed_end(ciphertext.end() - 16, ciphertext.end());
  // From the start of a second, so that INPUT's writing and its change fall in one.
  while (std::chrono::system_clock::now().time_since_epoch() % std::chrono::seconds(1) >
         std::chrono::milliseconds(50)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  write_file(input, ciphertext);
  std::thread changer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int fd = ::open(input.c_str(), O_WRONLY | O_CLOEXEC);
    Bytes flipped = changed_end;
    for (std::uint8_t& byte : flipped) byte = static_cast<std::uint8_t>(~byte);
    EXPECT_EQ(::pwrite(fd, flipped.data(), flipped.size(),
                       static_cast<off_t>(ciphertext.size() - flipped.size())),
              static_cast<ssize_t>(flipped.size()));
    ::close(fd);
  });
  const RunResult result = run_program(
      {"decrypt", input, output, key},
      testing::under_strace({"-e", "inject=read:delay_enter=600000:when=1", "-P", input}));
  changer.join();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(read_file(output), notes);
}

// Over an OUTPUT that holds a file, an INPUT whose first record encrypt never writes with this key
// is refused at once, whatever INPUT is: a pipe (read once, so its first record decides), a
// sparse file of 10 GiB (looked over, but only as far as that record), a block device (looked
// over like a file). A record that encrypt never writes after others ends the look as a cut. A
// ciphertext through a pipe still decrypts.
TEST_F(SlipsRootThreadsTest, NoInputThatIsNoCiphertextEmptiesOutput) {
  const std::string image = dir.path("disk.img");
  Bytes zeros(1 << 16, 0);
  write_file(image, zeros);
  const std::string sparse = dir.path("sparse");
  write_file(sparse, {});
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{10} << 30), 0);
  // A record above half the modulus: one byte more than the fixture key's 211-byte modulus.
  const Key fixture = testing::fixture_key();
  mpz_class above_half = testing::to_mpz(fixture.modulus) / 2 + 1;
  MemorySink too_large;
  ASSERT_TRUE(write_integer(above_half.get_mpz_t(), too_large).ok());
  write_file(dir.path("above-half"), too_large.bytes());
  Bytes sign_two = read_file(cipher);
  sign_two[4] = 0x02;
  write_file(dir.path("sign-two"), sign_two);
  Bytes zeros_after = read_file(cipher);
  const auto tenth_end = static_cast<std::ptrdiff_t>(testing::record_ends(zeros_after).at(9));
  zeros_after.insert(zeros_after.begin() + tenth_end, zeros.begin(), zeros.begin() + 5000);
  write_file(dir.path("zeros-after"), zeros_after);

  const auto piped = [](const std::string& file) { return "exec \"$@\" < <(cat '" + file + "')"; };
  const std::string output = dir.path("notes.vc");
  const Bytes notes = testing::bytes_of("last year's report, which no slip may destroy");
  const struct {
    const char* name;
    std::string shell;
    std::string input;
    std::string_view error;
  } cases[] = {
      {"a pipe of zeros", piped(image), "/dev/stdin", testing::NOT_A_CIPHERTEXT},
      {"a pipe, a value above half", piped(dir.path("above-half")), "/dev/stdin",
       testing::NOT_A_CIPHERTEXT},
      {"a pipe, sign byte 2", piped(dir.path("sign-two")), "/dev/stdin", testing::NOT_A_CIPHERTEXT},
      {"a sparse file", "exec \"$@\"", sparse, testing::NOT_A_CIPHERTEXT},
      {"zeros after ten records", "exec \"$@\"", dir.path("zeros-after"), testing::CUT},
      {"a ciphertext through a pipe", piped(cipher), "/dev/stdin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(output, notes);
    const RunResult result = through_shell(c.shell, {"decrypt", c.input, output, key});
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(read_file(output), c.error.empty() ? plaintext : notes);
  }

  if (!testing::have_command("losetup")) GTEST_SKIP() << "losetup is not installed";
  const testing::LoopDevice disk(image, dir.path("listing"));
  if (disk.path().empty()) GTEST_SKIP() << "no loop device could be attached here (needs root)";
  write_file(output, notes);
  const RunResult result = run_program({"decrypt", disk.path(), output, key});
  EXPECT_EQ(result.err, testing::NOT_A_CIPHERTEXT);
  EXPECT_EQ(read_file(output), notes);
}

// The same bytes under another device number: an overlay's files and the files of its layers,
// before and after a copy-up; and a file system kept in an image on a loop device, whose image
// and device hold INPUT and KEY. Each refused before anything changes.
TEST_F(SlipsRootThreadsTest, TheSameStorageUnderAnotherDeviceNumberIsTheSameFile) {
  const std::string lower = dir.path("lower");
  const std::string upper = dir.path("upper");
  const std::string merged = dir.path("merged");
  ASSERT_EQ(::mkdir(lower.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(upper.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.path("work").c_str(), 0700), 0);
  const Bytes key_bytes = read_file(key);
  write_file(lower + "/plain", plaintext);
  write_file(lower + "/k", key_bytes);
  const testing::SmallDisk overlay(
      merged, "overlay",
      "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + dir.path("work"), "overlay");
  if (!overlay.mounted()) GTEST_SKIP() << overlay.refusal();
  const auto refused = [&](const std::vector<std::string>& arguments, std::string_view error) {
    SCOPED_TRACE(arguments[1] + " " + arguments[2] + " " + arguments[3]);
    const RunResult result = run_program(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, error);
  };
  refused({"encrypt", merged + "/plain", lower + "/plain", merged + "/k"}, REFUSED_AS_INPUT);
  refused({"encrypt", lower + "/plain", lower + "/k", merged + "/k"}, REFUSED_AS_KEY);
  refused({"encrypt", lower + "/plain", merged + "/k", lower + "/k"}, REFUSED_AS_KEY);
  testing::append_file(merged + "/plain", testing::bytes_of("copied up"));
  refused({"encrypt", merged + "/plain", upper + "/plain", lower + "/k"}, REFUSED_AS_INPUT);
  refused({"encrypt", upper + "/plain", merged + "/plain", lower + "/k"}, REFUSED_AS_INPUT);
  EXPECT_EQ(read_file(lower + "/plain"), plaintext);
  EXPECT_EQ(read_file(lower + "/k"), key_bytes);

  if (!testing::have_command("mkfs.ext4") || !testing::have_command("losetup")) {
    GTEST_SKIP() << "mkfs.ext4 or losetup is not installed";
  }
  const std::string image = dir.path("disk.img");
  write_file(image, {});
  ASSERT_EQ(::truncate(image.c_str(), off_t{8} << 20), 0);
  ASSERT_EQ(std::system(testing::with_system_path("mkfs.ext4 -q '" + image + "'").c_str()), 0);
  const testing::LoopDevice device(image, dir.path("listing"));
  if (device.path().empty()) GTEST_SKIP() << "no loop device could be attached here";
  const std::string mounted = dir.path("mnt");
  const testing::SmallDisk disk(mounted, "ext4", "", device.path());
  ASSERT_TRUE(disk.mounted()) << disk.refusal();
  write_file(mounted + "/notes", plaintext);
  write_file(mounted + "/k", key_bytes);
  refused({"encrypt", mounted + "/notes", image, key}, REFUSED_AS_INPUT);
  refused({"encrypt", plain, image, mounted + "/k"}, REFUSED_AS_KEY);
  refused({"encrypt", mounted + "/notes", device.path(), key}, REFUSED_AS_INPUT);
  EXPECT_EQ(read_file(mounted + "/notes"), plaintext);
  EXPECT_EQ(
      run_program({"encrypt", mounted + "/notes", dir.path("notes.vc"), mounted + "/k"}).status, 0);
}

// OUTPUT, and genkey's PATH, that name a descriptor the process was given (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N) are written where it stands, in its append mode:
// never reopened, never truncated.
TEST_F(SlipsThreadsTest, GivenDescriptorsAreWrittenWhereTheyStand) {
  const std::string keys = dir.path("keys");
  write_file(keys, {});
  for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    ASSERT_EQ(through_shell("exec \"$@\" >> " + keys, {"genkey", name}).status, 0) << name;
  }
  ASSERT_EQ(through_shell("exec \"$@\" 5>> " + keys, {"genkey", "/proc/self/fd/5"}).status, 0);
  const Bytes all = read_file(keys);
  ASSERT_EQ(all.size(), 4 * 400U);
  struct stat status {};
  ASSERT_EQ(::stat(keys.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U) << "a file of keys is made private";
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE("key " + std::to_string(k + 1));
    const std::string one = dir.path("one.key");
    write_file(one, Bytes(all.begin() + static_cast<std::ptrdiff_t>(400 * k),
                          all.begin() + static_cast<std::ptrdiff_t>(400 * (k + 1))));
    if (k > 0) {
      EXPECT_NE(Bytes(all.begin(), all.begin() + 400), read_file(one));
    }
    ASSERT_EQ(run_program({"encrypt", plain, dir.path("c"), one}).status, 0);
    ASSERT_EQ(run_program({"decrypt", dir.path("c"), dir.path("back"), one}).status, 0);
    EXPECT_EQ(read_file(dir.path("back")), plaintext);
  }

  // A ciphertext appended to a log through descriptor 3, and through standard error.
  const std::string log = dir.path("log");
  const Bytes before = testing::bytes_of("before\n");
  for (const auto& [name, redirection] : std::vector<std::pair<std::string, std::string>>{
           {"/dev/fd/3", " 3>> "}, {"/proc/self/fd/3", " 3>> "}, {"/dev/stderr", " 2>> "}}) {
    SCOPED_TRACE(name);
    write_file(log, before);
    const std::string shell = "exec \"$@\"" + redirection;
    ASSERT_EQ(through_shell(shell + log, {"encrypt", plain, name, key}).status, 0);
    const Bytes logged = read_file(log);
    ASSERT_GT(logged.size(), before.size());
    EXPECT_EQ(Bytes(logged.begin(), logged.begin() + 7), before);
    write_file(dir.path("c"), Bytes(logged.begin() + 7, logged.end()));
    ASSERT_EQ(run_program({"decrypt", dir.path("c"), dir.path("back"), key}).status, 0);
    EXPECT_EQ(read_file(dir.path("back")), plaintext);
  }
}

}  // namespace
}  // namespace vandrel
