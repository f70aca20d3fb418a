// A test-only library that the end-to-end tests put in front of the program with LD_PRELOAD: as
// the process ends, it tries to open an existing file, to create one (both in VANDREL_PROBE_DIR)
// and to open a socket, and reports on standard error, for example
//   probe: open refused, create refused, socket refused
// Without that variable it does nothing. Never installed.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

const char* outcome(int fd) {
  if (fd >= 0) {
    ::close(fd);
    return "allowed";
  }
  return errno == EACCES || errno == EPERM ? "refused" : "failed otherwise";
}

__attribute__((destructor)) void probe() {
  const char* dir = std::getenv("VANDREL_PROBE_DIR");
  if (dir == nullptr) return;
  const std::string existing = std::string(dir) + "/existing";
  const std::string created = std::string(dir) + "/created";
  std::string report = "probe: open ";
  report += outcome(::open(existing.c_str(), O_RDONLY | O_CLOEXEC));
  report += ", create ";
  report += outcome(::open(created.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  report += ", socket ";
  report += outcome(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  report += "\n";
  static_cast<void>(::write(STDERR_FILENO, report.data(), report.size()));
}

}  // namespace
