// A small file system of its own for a test: a tmpfs of a few MiB mounted on a directory of the
// test's, so that a disk can be full without touching any real one. Mounting needs root (as the
// suite runs in CI); where it is refused, mounted() is false and the test skips.
#pragma once

#include <cstddef>
#include <string>

namespace vandrel::testing {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` on `directory` (created if absent). The mount is made in a mount
  // namespace of the test process's own where it can be had, so that it is never seen outside and
  // goes with the process even if the test dies; it is unmounted when the SmallDisk goes.
  SmallDisk(const std::string& directory, std::size_t bytes);
  // A file system of `type` with mount `options`: "ramfs", or "tmpfs" with "size=0", report no
  // size at all.
  SmallDisk(const std::string& directory, const char* type, const std::string& options);
  // A file system of `type` from `source` (a block device; "overlay" for an overlay, whose layers
  // are in `options`).
  SmallDisk(const std::string& directory, const char* type, const std::string& options,
            const std::string& source);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  // Why it could not be mounted.
  const std::string& refusal() const { return refusal_; }

 private:
  std::string directory_;
  bool mounted_ = false;
  std::string refusal_;
};

}  // namespace vandrel::testing
