/*
 * Wraps the POSIX file calls so that a descriptor has one owner and errors come back as values.
 * The opening functions turn a path into a FileDescriptor or into the error errno held, and the
 * methods then work on the descriptor it owns. Truncation runs through cut_at, which asks status()
 * for the kind of file and leaves standing descriptors alone. The free functions take a bare
 * descriptor or a path and own nothing.
 */
#include "io/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vandrel {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a move onto itself would close the file and then lose its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    standing_ = other.standing_;
    // The destructor skips a negative number, so the descriptor is closed by its new owner alone.
    other.fd_ = -1;
  }
  return *this;
}

FileDescriptor FileDescriptor::standing(int fd) {
  FileDescriptor file(fd);
  file.standing_ = true;
  return file;
}

Result<FileDescriptor> FileDescriptor::open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::last_os_error();
  return FileDescriptor(fd);
}

Result<FileDescriptor> FileDescriptor::create_for_writing(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return IoError::last_os_error();
  return FileDescriptor(fd);
}

Result<FileDescriptor> FileDescriptor::create_new_for_writing(const std::string& path,
                                                              mode_t mode) {
  // O_EXCL makes the check and the creation one step, so two processes cannot both create the
  // file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return IoError::last_os_error();
  return FileDescriptor(fd);
}

Result<FileDescriptor> FileDescriptor::open_for_writing(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return IoError::last_os_error();
  return FileDescriptor(fd);
}

Result<std::size_t> FileDescriptor::read_some(std::span<std::uint8_t> buffer) const {
  // May fill less than the buffer; zero for a non-empty buffer means the end of the file.
  const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
  if (got < 0) return IoError::last_os_error();
  return static_cast<std::size_t>(got);
}

Result<std::size_t> FileDescriptor::read_at(std::span<std::uint8_t> buffer,
                                            std::uint64_t offset) const {
  const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
  if (got < 0) return IoError::last_os_error();
  return static_cast<std::size_t>(got);
}

Result<struct stat> FileDescriptor::status() const {
  struct stat info {};
  if (status_of_descriptor(fd_, info) != 0) return IoError::last_os_error();
  return info;
}

int status_of_descriptor(int fd, struct stat& info) {
  return static_cast<int>(::syscall(SYS_fstat, fd, &info));
}

Result<void> FileDescriptor::empty_if_regular() const {
  Result<struct stat> info = status();
  if (!info.ok()) return info.error();
  // An empty file is left alone: cutting it would drop room held past its end.
  if (info.value().st_size == 0) return {};
  return cut_at(0);
}

Result<void> FileDescriptor::cut_at(std::uint64_t length) const {
  Result<struct stat> info = status();
  if (!info.ok()) return info.error();
  // ftruncate fails on a pipe, so what cannot be cut counts as success before the call is made.
  if (!S_ISREG(info.value().st_mode) || standing_) return {};
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return IoError::last_os_error();
  return {};
}

WriteOutcome write_fully(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // Goes on after a short write: with 4 of 10 bytes taken, the next call offers the 6 from
    // offset 4. An empty span makes no call.
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return {written, IoError::last_os_error()};
    }
    if (put == 0) return {written, IoError(ErrorKind::WriteZero, "failed to write whole buffer")};
    written += static_cast<std::size_t>(put);
  }
  return {written, {}};
}

void close_all_descriptors_but(std::span<int> kept) {
  std::ranges::sort(kept);
  unsigned first = 0;
  // `first` is the lowest descriptor not dealt with yet. Kept {5, -1, 3} sorts to -1, 3, 5: this
  // closes 0 to 2, then 4, and the call after the loop closes 6 and up.
  for (const int fd : kept) {
    if (fd < 0) continue;
    const auto open = static_cast<unsigned>(fd);
    if (open > first) static_cast<void>(::syscall(SYS_close_range, first, open - 1, 0U));
    // The maximum keeps a duplicate in `kept` from moving `first` back.
    first = std::max(first, open + 1);
  }
  static_cast<void>(::syscall(SYS_close_range, first, ~0U, 0U));
}

Result<struct stat> status_of_path(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return IoError::last_os_error();
  return info;
}

}  // namespace vandrel
