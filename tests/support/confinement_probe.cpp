// A test-only library that the end-to-end tests put in front of the program with LD_PRELOAD: as
// the process ends, it tries what a flaw in a confined command might try, and reports on standard
// error how each attempt went, for example
//   probe: open refused, create refused, socket refused, ioctl refused, ...
// An attempt is "refused" (EPERM or EACCES), "allowed", "closed" (EBADF: the descriptor is gone) or
// "failed otherwise" (another error: the call reached the kernel). The files it aims at lie in
// VANDREL_PROBE_DIR, which holds a file "existing"; without that variable it does nothing. Where
// VANDREL_PROBE_FD names a descriptor the program was started with, it also tries to write to it.
// Never installed.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// A call's outcome from its result: non-negative where it was allowed.
const char* outcome(long result) {
  if (result >= 0) return "allowed";
  if (errno == EBADF) return "closed";
  return errno == EACCES || errno == EPERM ? "refused" : "failed otherwise";
}

// Opens, and closes again, what it opened.
const char* opened(int fd) {
  const char* said = outcome(fd);
  if (fd >= 0) ::close(fd);
  return said;
}

// Starts a process (a clone without CLONE_THREAD), which ends at once.
long start_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return child;
}

long map_executable() {
  void* memory = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return -1;
  ::munmap(memory, 4096);
  return 0;
}

__attribute__((destructor)) void probe() {
  const char* dir = std::getenv("VANDREL_PROBE_DIR");
  if (dir == nullptr) return;
  const std::string existing = std::string(dir) + "/existing";
  const std::string other = std::string(dir) + "/other";
  winsize size{};
  struct stat examined {};
  const std::pair<const char*, std::string> attempts[] = {
      {"open", opened(::open(existing.c_str(), O_RDONLY | O_CLOEXEC))},
      {"create", opened(::open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600))},
      {"socket", opened(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))},
      // A terminal's ioctls (TIOCSTI types into the shell); on a pipe an allowed one is ENOTTY.
      {"ioctl", outcome(::ioctl(STDERR_FILENO, TIOCGWINSZ, &size))},
      {"chmod", outcome(::chmod(existing.c_str(), 0644))},
      {"chown", outcome(::chown(existing.c_str(), ::getuid(), ::getgid()))},
      {"utimensat", outcome(::utimensat(AT_FDCWD, existing.c_str(), nullptr, 0))},
      {"setxattr", outcome(::setxattr(existing.c_str(), "user.probe", "x", 1, 0))},
      {"truncate", outcome(::truncate(existing.c_str(), 0))},
      {"rename", outcome(::rename(existing.c_str(), other.c_str()))},
      {"link", outcome(::link(existing.c_str(), other.c_str()))},
      {"unlink", outcome(::unlink(existing.c_str()))},
      {"signal", outcome(::kill(::getppid(), 0))},
      {"chroot", outcome(::chroot("/"))},
      {"setuid", outcome(::setuid(::getuid()))},
      {"exec memory", outcome(map_executable())},
      {"process", outcome(start_process())},
      // The C library's fstat, and a path examined by the same call.
      {"fstat", outcome(::fstat(STDERR_FILENO, &examined))},
      {"stat",
       outcome(::syscall(SYS_newfstatat, AT_FDCWD, existing.c_str(), &examined, AT_EMPTY_PATH))},
  };
  std::string report = "probe:";
  for (const auto& [name, said] : attempts) report += std::string(" ") + name + " " + said + ",";
  if (const char* inherited = std::getenv("VANDREL_PROBE_FD")) {
    report += std::string(" inherited ") + outcome(::write(std::atoi(inherited), "leak", 4)) + ",";
  }
  report.back() = '\n';
  static_cast<void>(::write(STDERR_FILENO, report.data(), report.size()));
}

}  // namespace
