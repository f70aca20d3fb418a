#include "main/startup.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/gmp_memory.hpp"
#include "io/standard_streams.hpp"

namespace vandrel {

namespace {

// Takes descriptor `fd`, the lowest free one (the ones below are open by now): /dev/null, or,
// where there is none (a bare container, a chroot), the root directory as a path alone, which
// reads and writes nothing. The error of /dev/null where neither can be opened.
Result<void> occupy(int fd) {
  const int taken = ::open("/dev/null", O_RDWR);
  if (taken == fd) return {};
  const IoError null_error = IoError::last_os_error();
  if (taken >= 0) ::close(taken);
  const int path_only = ::open("/", O_PATH);
  if (path_only == fd) return {};
  if (path_only >= 0) ::close(path_only);
  return null_error;
}

}  // namespace

Result<void> prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (errno != EBADF) return IoError::last_os_error();
    if (Result<void> taken = occupy(fd); !taken.ok()) return taken;
    note_closed_at_start(fd);
  }
  // A closed pipe and a file-size limit become write errors (EPIPE, EFBIG) that the commands
  // report and clean up after, instead of silent kills.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return IoError::last_os_error();
  if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) return IoError::last_os_error();
  // Keys must not end up in a core file, nor be read by another process of the same user through
  // ptrace. Where either call fails the program runs on all the same.
  const rlimit no_core{0, 0};
  static_cast<void>(::setrlimit(RLIMIT_CORE, &no_core));
  static_cast<void>(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
  // Memory that runs out inside GMP is the run's error, as anywhere else.
  throw_when_gmp_runs_out_of_memory();
  return {};
}

}  // namespace vandrel
