#include "io/standard_streams.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vandrel {
namespace {

std::array<bool, 3> closed_at_start{};

bool was_closed_at_start(int fd) {
  return fd >= 0 && fd < 3 && closed_at_start.at(static_cast<std::size_t>(fd));
}

// The directory `path` lies in, with every symbolic link resolved, and its last component.
std::optional<std::pair<std::string, std::string>> resolved_parent(const std::string& path) {
  const std::filesystem::path name(path);
  std::filesystem::path parent = name.parent_path();
  if (parent.empty()) parent = ".";
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr),
                                                         &std::free);
  if (!real) return std::nullopt;
  return std::pair<std::string, std::string>(real.get(), name.filename().string());
}

// Whether `directory` is this process's (or one of its threads') descriptor directory.
bool is_own_fd_directory(const std::string& directory) {
  const std::string own = "/proc/" + std::to_string(::getpid());
  if (directory == own + "/fd") return true;
  const std::string tasks = own + "/task/";
  return directory.starts_with(tasks) && directory.ends_with("/fd") &&
         directory.find('/', tasks.size()) == directory.size() - 3;
}

// The number a directory entry of /proc/PID/fd stands for: decimal digits, no sign, no leading
// zero, within an int.
std::optional<int> descriptor_number(const std::string& entry) {
  if (entry.empty() || entry.size() > 9 || (entry.size() > 1 && entry.front() == '0')) {
    return std::nullopt;
  }
  int number = 0;
  for (const char digit : entry) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  return number;
}

}  // namespace

void note_closed_at_start(int fd) {
  if (fd >= 0 && fd < 3) closed_at_start.at(static_cast<std::size_t>(fd)) = true;
}

std::optional<int> named_descriptor(const std::string& path) {
  // Follow the name one symbolic link at a time: /dev/stdout -> /proc/self/fd/1 -> the file.
  std::string name = path;
  for (int hops = 0; hops < 40; ++hops) {
    const std::optional<std::pair<std::string, std::string>> where = resolved_parent(name);
    if (!where) return std::nullopt;
    if (is_own_fd_directory(where->first)) return descriptor_number(where->second);
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(name.c_str(), target.data(), target.size() - 1);
    if (length < 0) return std::nullopt;  // not a link (or not there): an ordinary file name
    std::string next(target.data(), static_cast<std::size_t>(length));
    name = next.starts_with('/') ? next : where->first + "/" + next;
  }
  return std::nullopt;
}

std::optional<int> named_open_descriptor(const std::string& path) {
  const std::optional<int> fd = named_descriptor(path);
  if (!fd || ::fcntl(*fd, F_GETFD) == -1) return std::nullopt;
  return fd;
}

Result<FileDescriptor> inherited_descriptor(int fd) {
  if (was_closed_at_start(fd)) return IoError::from_os(EBADF);
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return IoError::last_os_error();
  return FileDescriptor::standing(copy);
}

}  // namespace vandrel
