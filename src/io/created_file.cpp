/*
 * Ties the fate of a new file to a forked child that blocks on one pipe and answers on another by
 * exiting. watch() notes the file's device and inode, opens its directory and forks; keep(),
 * take_back() and the destructor all end in finish(), which sends one byte and waits for the
 * child's end.
 */
#include "io/created_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vandrel {
namespace {

constexpr char REMOVE = 'r';
constexpr char KEEP = 'k';

// The watcher, in the forked process: system calls alone. It keeps only its pipe ends and the
// directory: INPUT, OUTPUT, KEY and the standard streams are no business of its.
[[noreturn]] void watch_and_remove(int words, int answer, int directory, const char* name,
                                   dev_t device, ino_t inode) {
  std::array<int, 3> kept = {words, answer, directory};
  // This also closes the child's inherited copy of the write end of words. With that copy open,
  // the read below would never see the end of the pipe when the parent dies.
  close_all_descriptors_but(kept);
  char word = KEEP;
  ssize_t got = 0;
  do {
    got = ::read(words, &word, 1);
  } while (got < 0 && errno == EINTR);
  struct stat named {};
  // A closed pipe gives got == 0 and removes nothing. The name is looked up without following
  // links, so a symlink now under it fails the regular-file test.
  if (got == 1 && word == REMOVE && ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(named.st_mode) && named.st_dev == device && named.st_ino == inode &&
      named.st_size == 0) {
    static_cast<void>(::unlinkat(directory, name, 0));
  }
  static_cast<void>(answer);  // closed as the process ends: the answer
  ::_exit(0);
}

}  // namespace

CreatedFile CreatedFile::watch(const std::string& path, const FileDescriptor& file) {
  Result<struct stat> status = file.status();
  if (!status.ok() || !S_ISREG(status.value().st_mode)) return {};
  const std::size_t slash = path.rfind('/');
  // "out" gives "." and "out", "/out" gives "/" and "out", "a/b/out" gives "a/b" and "out".
  const std::string directory_path = slash == std::string::npos ? "."
                                     : slash == 0               ? "/"
                                                                : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int directory = ::open(directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return {};
  const FileDescriptor directory_file(directory);
  int words[2];
  int answer[2];
  if (::pipe2(words, O_CLOEXEC) != 0) return {};
  FileDescriptor words_read(words[0]);
  FileDescriptor words_write(words[1]);
  if (::pipe2(answer, O_CLOEXEC) != 0) return {};
  FileDescriptor answer_read(answer[0]);
  FileDescriptor answer_write(answer[1]);
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    // Does not return, so the child never runs on into the caller's code.
    watch_and_remove(words_read.get(), answer_write.get(), directory, name.c_str(),
                     status.value().st_dev, status.value().st_ino);
  }
  // The parent's copies of words_read and answer_write close on return. finish() depends on that:
  // it waits for the last write end of the answer pipe to close.
  return CreatedFile(std::move(words_write), std::move(answer_read));
}

CreatedFile::~CreatedFile() { take_back(); }

CreatedFile::CreatedFile(CreatedFile&& other) noexcept
    : to_watcher_(std::move(other.to_watcher_)), from_watcher_(std::move(other.from_watcher_)) {}

CreatedFile& CreatedFile::operator=(CreatedFile&& other) noexcept {
  if (this != &other) {
    // The old watch must end before its pipe ends are replaced, and its file goes if still empty.
    take_back();
    to_watcher_ = std::move(other.to_watcher_);
    from_watcher_ = std::move(other.from_watcher_);
  }
  return *this;
}

void CreatedFile::keep() { finish(KEEP); }

void CreatedFile::take_back() { finish(REMOVE); }

void CreatedFile::finish(char word) {
  // Nothing watched, or already finished: this makes the destructor's take_back() do nothing after
  // keep().
  if (to_watcher_.get() < 0) return;
  ssize_t sent = 0;
  do {
    sent = ::write(to_watcher_.get(), &word, 1);
  } while (sent < 0 && errno == EINTR);
  // If the word could not be sent, closing the pipe still wakes the watcher, which then keeps the
  // file.
  to_watcher_ = FileDescriptor(-1);
  // The watcher's end of the answer pipe closes as it ends.
  char ignored = 0;
  ssize_t got = 0;
  do {
    got = ::read(from_watcher_.get(), &ignored, 1);
  } while (got > 0 || (got < 0 && errno == EINTR));
  from_watcher_ = FileDescriptor(-1);
}

}  // namespace vandrel
