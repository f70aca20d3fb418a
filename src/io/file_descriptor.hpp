// FileDescriptor owns one open file descriptor and closes it when it goes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"

namespace vandrel {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();

  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_), standing_(other.standing_) {
    other.fd_ = -1;
  }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;

  // Opens an existing file for reading only.
  static Result<FileDescriptor> open_for_reading(const std::string& path);
  // Opens a file for writing only, creating it with `mode` (less the umask) if it does not
  // exist, and truncating it to length zero if it does.
  static Result<FileDescriptor> create_for_writing(const std::string& path, mode_t mode);
  // Creates a file that does not exist yet (EEXIST where a file or link is there already) with
  // `mode` (less the umask), for writing only.
  static Result<FileDescriptor> create_new_for_writing(const std::string& path, mode_t mode);
  // Opens a file for writing only, creating it with `mode` (less the umask) if it does not
  // exist; an existing file keeps its content until empty_if_regular().
  static Result<FileDescriptor> open_for_writing(const std::string& path, mode_t mode);

  // Owns `fd`, a copy of a descriptor that the process was started with (standard output as
  // OUTPUT): it shares that file's offset and append mode, and is written where it stands, so it
  // is never truncated, cut or given room.
  static FileDescriptor standing(int fd);

  int get() const { return fd_; }
  bool standing() const { return standing_; }

  // One read(2); errors, EINTR included, come back as they are.
  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) const;
  // One pread(2) at `offset`, which leaves the descriptor's own offset alone; errors as above.
  Result<std::size_t> read_at(std::span<std::uint8_t> buffer, std::uint64_t offset) const;

  Result<struct stat> status() const;

  // Truncates a regular file to length zero; an empty file, pipes, FIFOs, devices and a standing
  // descriptor are left as they are.
  Result<void> empty_if_regular() const;

  // Cuts a regular file (not a standing descriptor) to `length` bytes; others are left alone.
  Result<void> cut_at(std::uint64_t length) const;

 private:
  int fd_;
  bool standing_ = false;
};

struct WriteOutcome {
  std::size_t written;
  Result<void> result;
};

// Writes all of `bytes` to the descriptor `fd` (owned elsewhere), retrying interrupted writes;
// says how much reached the file, also when the rest failed.
WriteOutcome write_fully(int fd, std::span<const std::uint8_t> bytes);

// fstat(2) as the system call that takes a descriptor alone: the C library's fstat passes an
// empty path to newfstatat, a call that a confined process may not make, since it also looks up
// paths. Async-signal-safe; 0, or -1 with errno.
int status_of_descriptor(int fd, struct stat& info);

// Closes every descriptor of the process but those in `kept` (a negative one stands for none),
// which it sorts in place; with system calls alone, so that a child just forked may call it.
void close_all_descriptors_but(std::span<int> kept);

// The status of the file a path names, following symbolic links.
Result<struct stat> status_of_path(const std::string& path);

}  // namespace vandrel
