#include "main/confinement.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "io/file_descriptor.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

bool refused(int result) { return result == -1 && (errno == EACCES || errno == EPERM); }

// Landlock's ABI version, 0 where the kernel has none.
long landlock_abi() {
  const long abi = ::syscall(444, nullptr, 0, 1U);
  return abi < 0 ? 0 : abi;
}

// In a child process, confines it and then tries what a confined run must not do and what it
// must still do; the exit status has one bit per check that failed.
int confined_child(const testing::TempDir& dir) {
  const std::string existing = dir.path("existing");
  const int reader = ::open(existing.c_str(), O_RDONLY | O_CLOEXEC);
  const int writer = ::open(dir.path("output").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // Left open by a careless parent: not among the descriptors the run keeps.
  const int leaked = ::open(dir.path("leaked").c_str(), O_WRONLY | O_CREAT, 0600);
  if (reader < 0 || writer < 0 || leaked < 0) return 0x80;
  confine_process(std::array{reader, writer});
  int failed = 0;
  const auto check = [&](bool holds, int bit) {
    if (!holds) failed |= bit;
  };
  // Refused: paths, new files, the network, other programs.
  check(refused(::open(existing.c_str(), O_RDONLY)), 0x1);
  check(refused(::open(dir.path("new").c_str(), O_WRONLY | O_CREAT, 0600)), 0x1);
  check(::socket(AF_INET, SOCK_STREAM, 0) == -1, 0x2);
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  check(::execve("/bin/true", argv, environ) == -1, 0x4);
  // No path examined, whatever the flags; no descriptor but those kept.
  struct stat examined {};
  check(refused(static_cast<int>(
            ::syscall(SYS_newfstatat, AT_FDCWD, existing.c_str(), &examined, AT_EMPTY_PATH))),
        0x2);
  check(::write(leaked, "x", 1) == -1 && errno == EBADF, 0x2);
  // Landlock, where the kernel has it: removing, making and truncating by path.
  if (landlock_abi() >= 3) {
    check(refused(::unlink(existing.c_str())), 0x8);
    check(refused(::mkdir(dir.path("sub").c_str(), 0700)), 0x8);
    check(refused(::truncate(existing.c_str(), 0)), 0x8);
  }
  // Still working: threads, and the descriptors opened before.
  bool ran = false;
  std::thread thread([&] { ran = true; });
  thread.join();
  check(ran, 0x10);
  char byte = 0;
  check(::read(reader, &byte, 1) == 1 && byte == 'x', 0x20);
  check(::lseek(reader, 0, SEEK_SET) == 0, 0x20);
  struct stat info {};
  check(status_of_descriptor(reader, info) == 0 && info.st_size == 3, 0x20);
  check(::write(writer, "abcdef", 6) == 6, 0x40);
  check(::ftruncate(writer, 2) == 0, 0x40);
  return failed;
}

TEST(ConfinementTest, AConfinedProcessReachesOnlyWhatItHasOpen) {
  if (!confinement_built()) GTEST_SKIP() << "this build does not confine";
  testing::TempDir dir;
  testing::write_file(dir.path("existing"), testing::bytes_of("xyz"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(confined_child(dir));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks, as bits: " << WEXITSTATUS(status);
  EXPECT_EQ(testing::read_file(dir.path("existing")), testing::bytes_of("xyz"));
  EXPECT_EQ(testing::read_file(dir.path("output")), testing::bytes_of("ab"));
  EXPECT_TRUE(testing::read_file(dir.path("leaked")).empty());
  EXPECT_NE(::access(dir.path("new").c_str(), F_OK), 0);
  EXPECT_NE(::access(dir.path("sub").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vandrel
