// Confinement end to end: every command, successful or failed, ends unable to open a file, create
// one or open a socket; a running command shows it in /proc; and the system calls it makes once
// confined are a known list, so that a new one is a conscious change.
#include "main/confinement.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "support/process.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::run_program;
using testing::write_file;

class ConfinementEndToEndThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!confinement_built()) GTEST_SKIP() << "this build does not confine";
    write_file(key, testing::fixture_key_file());
    write_file(plain, Bytes(100000, 0x42));  // several chunks: worker threads start
    ASSERT_EQ(run_program({"encrypt", plain, cipher, key}).status, 0);
    write_file(dir.path("existing"), testing::bytes_of("x"));
    ASSERT_EQ(::chmod(dir.path("existing").c_str(), 0600), 0);
    Bytes damaged = testing::fixture_key_file();
    damaged.push_back('\n');
    write_file(damaged_key, damaged);
  }

  struct Run {
    std::string name;
    std::vector<std::string> arguments;
    int status;
  };

  // The runs the tests look at: each command, a decrypt that fails on its input and one that
  // ends on the fatal path (a key file with a line feed appended), into an OUTPUT that holds bytes
  // and into a new one, which the run takes back.
  std::vector<Run> runs() const {
    return {
        {"genkey", {"genkey", dir.path("new.key")}, 0},
        {"encrypt", {"encrypt", plain, dir.path("out.vc"), key}, 0},
        {"decrypt", {"decrypt", cipher, dir.path("back"), key}, 0},
        {"a failed decrypt", {"decrypt", plain, dir.path("back"), key}, 1},
        {"a damaged key", {"decrypt", cipher, dir.path("back"), damaged_key}, 101},
        {"a new OUTPUT taken back", {"decrypt", cipher, dir.path("new"), damaged_key}, 101},
    };
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string plain = dir.path("plain");
  const std::string cipher = dir.path("cipher");
  const std::string damaged_key = dir.path("damaged.key");
};

// What a flaw in a confined command might try, tried by a library loaded into every kind of run
// as it ends: each attempt is refused, with Landlock and with Landlock made unavailable (strace
// answers its first call ENOSYS, as a kernel without it does), when the filter alone holds. The
// program is started with descriptor 8 open on a file, as a shell's `exec 8>>file` leaves it: it
// is closed before anything could write to it.
TEST_F(ConfinementEndToEndThreadsTest, AsItEndsNoCommandCanReachBeyondItsFiles) {
  const std::string attempts =
      "probe: open refused, create refused, socket refused, ioctl refused, chmod refused, chown "
      "refused, utimensat refused, setxattr refused, truncate refused, rename refused, link "
      "refused, unlink refused, signal refused, chroot refused, setuid refused, exec memory "
      "refused, process refused, fstat refused, stat refused, inherited closed\n";
  const std::string preload = std::string("LD_PRELOAD=") + VANDREL_CONFINEMENT_PROBE_LIBRARY;
  const std::string probe_dir = "VANDREL_PROBE_DIR=" + dir.path("");
  const std::string probe_fd = "VANDREL_PROBE_FD=8";
  const std::string leaked = dir.path("leaked");
  testing::write_file(leaked, {});
  const std::vector<std::string> with_descriptor_8 = {"bash", "-c", R"(exec 8>>"$0" && exec "$@")",
                                                      leaked};
  // The probe's variables go to the program alone: strace itself must not run the probe.
  std::vector<std::pair<std::string, std::vector<std::string>>> kernels = {
      {"with Landlock", {"env", preload, probe_dir, probe_fd}}};
  if (testing::have_command("strace")) {
    kernels.push_back(
        {"without Landlock",
         {"strace", "-qq", "-o", "/dev/null", "-e", "inject=landlock_create_ruleset:error=ENOSYS",
          "-E", preload, "-E", probe_dir, "-E", probe_fd}});
  }
  for (auto& [kernel, wrapper] : kernels) {
    wrapper.insert(wrapper.begin(), with_descriptor_8.begin(), with_descriptor_8.end());
  }
  const Bytes existing = read_file(dir.path("existing"));
  for (const auto& [kernel, wrapper] : kernels) {
    for (const auto& [name, arguments, status] : runs()) {
      SCOPED_TRACE(kernel);
      SCOPED_TRACE(name);
      const testing::RunResult result = run_program(arguments, {.wrapper = wrapper});
      EXPECT_EQ(result.status, status) << result.err;
      EXPECT_NE(result.err.find(attempts), std::string::npos) << result.err;
      EXPECT_NE(::access(dir.path("other").c_str(), F_OK), 0);
      EXPECT_EQ(read_file(dir.path("existing")), existing);
      EXPECT_TRUE(read_file(leaked).empty()) << "the probe wrote to an inherited descriptor";
      struct stat info {};
      ASSERT_EQ(::stat(dir.path("existing").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600U) << "the probe's chmod to 0644 reached the file";
    }
  }
}

// INPUT is a FIFO that this test holds open without writing: the command has opened its files,
// confined itself, read its key, and waits for INPUT.
TEST_F(ConfinementEndToEndThreadsTest, ARunningCommandShowsItsConfinement) {
  const std::string fifo = dir.path("input.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string status;
  std::thread holder([&] {
    const int input = testing::open_fifo_for_writing(fifo, std::chrono::seconds(60));
    ASSERT_GE(input, 0);
    // The program's pid is the FIFO's reader: find it among /proc's processes by its command line
    // and the FIFO among its open files (the process that takes a new OUTPUT back on a failure
    // has the same command line, and none of the files).
    const auto reads_fifo = [&](const std::filesystem::path& process) {
      std::error_code error;
      for (const auto& fd : std::filesystem::directory_iterator(process / "fd", error)) {
        if (std::filesystem::read_symlink(fd.path(), error) == fifo) return true;
      }
      return false;
    };
    for (int attempt = 0; attempt < 500 && status.find("Seccomp:\t2") == std::string::npos;
         ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      status.clear();
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const Bytes command_line = read_file(entry.path().string() + "/cmdline");
        const std::string text(command_line.begin(), command_line.end());
        if (text.find(fifo) == std::string::npos || text.find("encrypt") == std::string::npos ||
            !reads_fifo(entry.path())) {
          continue;
        }
        const Bytes bytes = read_file(entry.path().string() + "/status");
        status.assign(bytes.begin(), bytes.end());
      }
    }
    testing::write_and_close(input, testing::bytes_of("late input"));
  });
  const testing::RunResult result = run_program({"encrypt", fifo, dir.path("out.vc"), key});
  holder.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("Seccomp:\t2\n"), std::string::npos) << status;
}

// The system calls made after the confinement point (the seccomp call), by every thread of each
// run. A call that is not in this list fails the test: add it only once it is known to be needed.
// The seccomp filter allows exactly these (clone3 is answered ENOSYS, so that threads start with
// clone), together with the kernel's side of a signal handler and tgkill, which only a stop by a
// signal makes.
TEST_F(ConfinementEndToEndThreadsTest, TheCallsMadeOnceConfinedAreKnown) {
  const std::map<std::string, long> known = {
      {"read", SYS_read},
      {"pread64", SYS_pread64},
      {"write", SYS_write},
      {"close", SYS_close},
      {"lseek", SYS_lseek},
      {"fstat", SYS_fstat},
      {"fstatfs", SYS_fstatfs},
      {"ftruncate", SYS_ftruncate},
      {"fallocate", SYS_fallocate},
      {"getrandom", SYS_getrandom},
      {"clock_gettime", SYS_clock_gettime},
      {"clock_nanosleep", SYS_clock_nanosleep},
      {"brk", SYS_brk},
      {"mmap", SYS_mmap},
      {"munmap", SYS_munmap},
      {"mprotect", SYS_mprotect},
      {"madvise", SYS_madvise},
      {"mremap", SYS_mremap},
      {"futex", SYS_futex},
      {"clone3", SYS_clone3},
      {"clone", SYS_clone},
      {"set_robust_list", SYS_set_robust_list},
      {"rseq", SYS_rseq},
      {"rt_sigprocmask", SYS_rt_sigprocmask},
      {"rt_sigaction", SYS_rt_sigaction},
      {"sched_yield", SYS_sched_yield},
      {"gettid", SYS_gettid},
      {"getpid", SYS_getpid},
      {"exit", SYS_exit},
      {"exit_group", SYS_exit_group},
  };
  std::set<long> expected_allowed = {SYS_rt_sigreturn, SYS_restart_syscall, SYS_tgkill};
  for (const auto& [name, call] : known) {
    if (call != SYS_clone3) expected_allowed.insert(call);
  }
  const std::vector<long> allowed = confined_system_calls();
  EXPECT_EQ(std::set<long>(allowed.begin(), allowed.end()), expected_allowed);
  EXPECT_EQ(allowed.size(), expected_allowed.size()) << "a call listed twice";

  if (!testing::have_command("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string trace = dir.path("trace");
  for (const auto& [name, arguments, status] : runs()) {
    SCOPED_TRACE(name);
    const testing::RunResult result =
        run_program(arguments, {.wrapper = {"strace", "-f", "-qq", "-o", trace},
                                .environment = {{"ASAN_OPTIONS", "detect_leaks=0"}}});
    EXPECT_EQ(result.status, status) << result.err;
    const Bytes bytes = read_file(trace);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    const std::regex call(R"(^(\d+)\s+(?:<\.\.\. )?([a-z0-9_]+)[( ])");
    // The process forked before confinement to take a new OUTPUT back is not confined: its pid,
    // from the clone without CLONE_THREAD that made it (on one line, or resumed on another).
    const std::regex fork_done(R"(^(\d+)\s+(?:<\.\.\. )?clone(?: resumed>)?.* = (\d+)$)");
    std::set<std::string> forking;
    std::set<std::string> unconfined;
    bool confined = false;
    std::set<std::string> unknown;
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (!std::regex_search(line, match, call)) continue;
      const std::string pid = match[1];
      if (line.find(" clone(") != std::string::npos &&
          line.find("CLONE_THREAD") == std::string::npos) {
        forking.insert(pid);
      }
      if (std::smatch made; forking.count(pid) != 0 && std::regex_search(line, made, fork_done)) {
        unconfined.insert(made[2]);
        forking.erase(pid);
      }
      if (unconfined.count(pid) != 0) continue;
      if (!confined) {
        confined = match[2] == "seccomp";
        continue;
      }
      if (known.count(match[2].str()) == 0) unknown.insert(match[2]);
    }
    EXPECT_TRUE(confined) << "no seccomp call in the trace";
    EXPECT_TRUE(unknown.empty()) << "calls made once confined that are not known: "
                                 << ::testing::PrintToString(unknown);
  }
}

}  // namespace
}  // namespace vandrel
