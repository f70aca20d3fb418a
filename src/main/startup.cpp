#include "main/startup.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/gmp_memory.hpp"
#include "record/standard_streams.hpp"

namespace vandrel {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (errno != EBADF) std::abort();
    // open() takes the lowest free descriptor, which is this one: the ones below are open by now.
    if (::open("/dev/null", O_RDWR) != fd) std::abort();
    note_closed_at_start(fd);
  }
  // A closed pipe and a file-size limit become write errors (EPIPE, EFBIG) that the commands
  // report and clean up after, instead of silent kills.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
  if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) std::abort();
  // Keys must not end up in a core file, nor be read by another process of the same user through
  // ptrace. Where either call fails the program runs on all the same.
  const rlimit no_core{0, 0};
  static_cast<void>(::setrlimit(RLIMIT_CORE, &no_core));
  static_cast<void>(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
  // Memory that runs out inside GMP is the run's error, as anywhere else.
  throw_when_gmp_runs_out_of_memory();
}

}  // namespace vandrel
