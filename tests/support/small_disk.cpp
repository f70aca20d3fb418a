/*
 * Mounts a file system for a test in a mount namespace private to the process and detaches it on
 * destruction. The shorter constructors delegate to the last one, which records a refusal instead
 * of throwing, so callers ask mounted() first.
 */
#include "support/small_disk.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vandrel::testing {
namespace {

// Once per process: its own mount namespace, whose mounts do not reach the machine's.
bool own_mount_namespace() {
  static const bool own = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // A new namespace copies the existing mounts with their sharing, so they are all made private
    // before anything is mounted.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return own;
}

}  // namespace

SmallDisk::SmallDisk(const std::string& directory, std::size_t bytes)
    : SmallDisk(directory, "tmpfs", "size=" + std::to_string(bytes)) {}

SmallDisk::SmallDisk(const std::string& directory, const char* type, const std::string& options)
    : SmallDisk(directory, type, options, type) {}

SmallDisk::SmallDisk(const std::string& directory, const char* type, const std::string& options,
                     const std::string& source)
    : directory_(directory) {
  ::mkdir(directory.c_str(), 0700);
  if (!own_mount_namespace()) {
    refusal_ = "no mount namespace of the test's own: ";
    refusal_ += std::strerror(errno);
    return;
  }
  if (::mount(source.c_str(), directory.c_str(), type, MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    refusal_ = std::string("mounting a ") + type + " was refused: ";
    refusal_ += std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while files on it are still open.
  if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

}  // namespace vandrel::testing
