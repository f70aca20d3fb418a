#include "main/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace vandrel {

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (errno != EBADF) std::abort();
    // open() takes the lowest free descriptor, which is this one: the ones below are open by now.
    if (::open("/dev/null", O_RDWR) != fd) std::abort();
  }
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
}

}  // namespace vandrel
