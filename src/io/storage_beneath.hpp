// What holds a file's bytes, followed down to the end before a command confines itself, so that an
// OUTPUT that would write into INPUT or KEY by another way than their own inode is refused:
//   - an overlay gives its files a device number of its own: the same bytes are files of the
//     layers beneath it, found under the same name or where the upper layer's
//     "overlay.redirect" points (renamed files, metadata-only copies), in each layer of an
//     overlay that is itself a layer, too;
//   - a loop device keeps its blocks in an image file (known by the device and inode the loop
//     device reports, not by a path, which may be another namespace's), a partition in its disk,
//     a device-mapper or RAID target in the devices beneath it;
//   - a file system keeps its blocks on every device it uses: its source, each member of a
//     btrfs, an XFS log or realtime device, an ext4 journal on a device of its own (found from
//     the file's mount, by mount ID: a btrfs file's device number is an anonymous one);
//   - and the same look goes on from every image file found on the way.
// A file system that cannot say what holds its files (FUSE, network file systems) is marked, so
// that the caller can compare what the files look like instead. Without sysfs or procfs, or
// without the rights to read an overlay's extended attributes or a device's superblock, less is
// found: this is a look for slips, not a proof.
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
  // What writing the file writes: the file under each identity it has (itself and its copies in
  // overlay layers, all the way down); for a block device, the device and the image file a loop
  // device keeps its blocks in, with that file's copies.
  std::vector<FileIdentity> files;
  std::vector<dev_t> devices;
  // What holds those in turn: the image files and block devices beneath their file systems.
  std::vector<FileIdentity> holding_files;
  std::vector<dev_t> holding_devices;
  // The file lies on a file system that cannot say what holds its bytes (FUSE, NFS, SMB, 9P,
  // Ceph, AFS).
  bool opaque = false;
};

// The storage beneath the open `file`, whose fstat is `status`: a regular file or a block device
// (other files hold no storage to compare).
StorageBeneath storage_beneath(const FileDescriptor& file, const struct stat& status);

// Whether writing the file beneath `written` writes what `other` is kept in: one of its own
// identities or something that holds it. Asked both ways round, this tells whether two files
// share storage.
bool writes_into(const StorageBeneath& written, const StorageBeneath& other);

// For files on a file system that cannot say what holds them: whether the regular files `a` and
// `b` look like one file seen twice, by the same size and either the same inode number (under any
// identity of theirs) or the same bytes in a few blocks spread over them. An identical copy is
// taken for the file itself: refusing it is the safe side.
bool look_alike(const FileDescriptor& a, const struct stat& a_status,
                const StorageBeneath& a_storage, const FileDescriptor& b,
                const struct stat& b_status, const StorageBeneath& b_storage);

}  // namespace vandrel
