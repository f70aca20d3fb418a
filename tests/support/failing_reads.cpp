// A test-only library that the end-to-end tests put in front of the C library with LD_PRELOAD:
// every read of the file named by VANDREL_TEST_FAILING_FILE that reaches its byte
// VANDREL_TEST_FAILING_AT fails with EIO, whether by read or pread and on whichever thread, so
// that a run fails at the same place of its input however its threads share the reads. The file
// is found once, as the library loads. Without those variables the C library answers. Never
// installed.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

struct FailingFile {
  bool set = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t at = 0;
};

FailingFile failing;

__attribute__((constructor)) void find_failing_file() {
  const char* path = std::getenv("VANDREL_TEST_FAILING_FILE");
  const char* at = std::getenv("VANDREL_TEST_FAILING_AT");
  struct stat info {};
  if (path == nullptr || at == nullptr || ::stat(path, &info) != 0) return;
  failing = {true, info.st_dev, info.st_ino, static_cast<off_t>(std::strtoll(at, nullptr, 10))};
}

// Whether a read of `count` bytes of `fd` from `offset` reaches the failing byte.
bool fails(int fd, off_t offset, std::size_t count) {
  if (!failing.set || count == 0 || offset < 0) return false;
  // fstat itself, which a confined run may make (the C library's goes through newfstatat).
  struct stat info {};
  if (::syscall(SYS_fstat, fd, &info) != 0 || info.st_dev != failing.device ||
      info.st_ino != failing.inode) {
    return false;
  }
  return offset <= failing.at && failing.at - offset < static_cast<off_t>(count);
}

template <typename Call>
Call real(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library's declarations name their parameters in its own reserved names.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)

extern "C" ssize_t read(int fd, void* buffer, std::size_t count) {
  if (fails(fd, ::lseek(fd, 0, SEEK_CUR), count)) {
    errno = EIO;
    return -1;
  }
  static const auto call = real<ssize_t (*)(int, void*, std::size_t)>("read");
  return call(fd, buffer, count);
}

extern "C" ssize_t pread64(int fd, void* buffer, std::size_t count, off_t offset) {
  if (fails(fd, offset, count)) {
    errno = EIO;
    return -1;
  }
  static const auto call = real<ssize_t (*)(int, void*, std::size_t, off_t)>("pread64");
  return call(fd, buffer, count, offset);
}

extern "C" ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  return pread64(fd, buffer, count, offset);
}

// NOLINTEND(readability-inconsistent-declaration-parameter-name)
