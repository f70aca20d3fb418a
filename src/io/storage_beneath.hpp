// What holds a file's bytes beneath the file itself, found before a command confines itself, so
// that an OUTPUT that would write into INPUT or KEY by another way than their own inode is
// refused:
//   - an overlay file system gives its files a device number of its own: the same bytes are a
//     file of a layer beneath it (lowerdir, upperdir), under that layer's device and inode;
//   - a file system kept in an image file on a loop device (a partition of one, a device-mapper
//     target over one) is written by writing that image, or the block device itself.
// What the kernel does not say (no sysfs, a layer or backing file no longer at its path, the
// devices of a btrfs or a network file system) is not found: this is a look for slips, not a
// proof.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "io/file_descriptor.hpp"

namespace vandrel {

struct FileIdentity {
  dev_t device;
  ino_t inode;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct StorageBeneath {
  // The same file under other identities: itself, and its copies in an overlay's layers.
  std::vector<FileIdentity> aliases;
  // The regular files (loop devices' image files) and the block devices that hold the file
  // system the file is on, all the way down.
  std::vector<FileIdentity> image_files;
  std::vector<dev_t> devices;
};

// The storage beneath the open `file`, whose fstat is `status`. For a block device: no aliases,
// and the device itself with what holds its blocks (a loop device's image file, the disk of a
// partition, and so on).
StorageBeneath storage_beneath(const FileDescriptor& file, const struct stat& status);

}  // namespace vandrel
