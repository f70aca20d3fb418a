// Small file systems of a test's own: a tmpfs of a few MiB mounted on a directory of the test's,
// so that a disk can be full without touching any real one; file systems in images on loop
// devices; FUSE views. Mounting needs root (as the suite runs in CI); where it is refused,
// mounted() is false and the test skips. Every mount is made in a mount namespace of the test
// process's own, so that it is never seen outside and goes with the process even if the test dies.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vandrel::testing {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` on `directory` (created if absent); it is unmounted when the
  // SmallDisk goes.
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

// A loop device attached to a file of the test's own, detached when it goes; where losetup is
// missing or refused (not root, no loop devices in a container), path() is empty.
class LoopDevice {
 public:
  LoopDevice(const std::string& file, const std::string& listing);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A FUSE file system (bindfs, fuse-overlayfs) mounted on `directory` by `command` (its words,
// the mount point last), run in the foreground as a child of the test; it is unmounted and the
// child waited for when the FuseMount goes.
class FuseMount {
 public:
  FuseMount(const std::string& directory, std::vector<std::string> command);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& refusal() const { return refusal_; }

 private:
  std::string directory_;
  pid_t child_ = -1;
  bool mounted_ = false;
  std::string refusal_;
};

// A shell that runs `script` in a mount namespace of its own (what a container has), then waits:
// the mounts the script made stay in that namespace alone, reached from the test's through
// /proc/PID/root. The shell is killed and waited for when the OtherNamespace goes.
class OtherNamespace {
 public:
  // `ready` is a file the script writes last; the constructor waits for it (at most 20 s).
  OtherNamespace(const std::string& script, const std::string& ready);
  ~OtherNamespace();
  OtherNamespace(const OtherNamespace&) = delete;
  OtherNamespace& operator=(const OtherNamespace&) = delete;

  bool ready() const { return ready_; }
  // Where the namespace's root is seen from the test's.
  std::string root() const { return "/proc/" + std::to_string(child_) + "/root"; }

 private:
  pid_t child_ = -1;
  bool ready_ = false;
};

// Makes a file system of `type` ("ext4", "xfs", "btrfs") in the file or device `target` with the
// further words `options` of its mkfs; false where the tool is missing or fails.
bool make_file_system(const std::string& type, const std::string& target,
                      const std::string& options = "");

}  // namespace vandrel::testing
