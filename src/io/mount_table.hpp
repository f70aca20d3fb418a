// The process's mount table (/proc/self/mountinfo), read once, and the mount a file lies on, found
// by the mount ID the kernel gives the file (statx), not by its device number: a btrfs subvolume,
// an overlay and a FUSE view all have device numbers of their own that no mount line names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

struct MountEntry {
  std::uint64_t id = 0;
  std::string root;         // the directory of the file system that is mounted here
  std::string mount_point;  // where, in this process's namespace
  std::string type;         // "ext4", "btrfs", "overlay", "fuse.bindfs", ...
  std::string source;       // "/dev/loop3", "overlay", ...
  std::string options;      // the file system's own options ("logdev=/dev/sdb1,...")
};

class MountTable {
 public:
  // The table of this process; empty where procfs is not there.
  static MountTable of_this_process();
  // A table from mountinfo's text, for tests.
  static MountTable parsed(std::string_view text);

  // The mount that the open file `fd` (or the file `path`) lies on, where the kernel says.
  const MountEntry* mount_of(int fd) const;
  const MountEntry* mount_of(const std::string& path) const;
  const MountEntry* with_id(std::uint64_t id) const;

 private:
  std::vector<MountEntry> mounts_;
};

// A field of mountinfo or a mount option as it stands there, its escapes (\040 for a space, \054
// for a comma, \134 for a backslash) undone.
std::string unescaped(std::string_view field);

// The values of a mount's options named `name` ("logdev" in "rw,logdev=/dev/sdb1"), unescaped;
// "name+=" (newer kernels' form for overlay layers) counts as `name`.
std::vector<std::string> option_values(std::string_view options, std::string_view name);

// An overlay's layer directories from its options, from the top down: upperdir, then each
// lowerdir (split by ':', a colon inside a name escaped as "\:"), then datadir.
std::vector<std::string> layer_directories(std::string_view options);

}  // namespace vandrel
