// Every block device a mounted file system keeps its blocks on, as far as the kernel says: the
// mount's source, the members of a btrfs (/sys/fs/btrfs/FSID/devices), an XFS log or realtime
// device (logdev=, rtdev=), and an ext4 journal on a device of its own (the superblock's
// s_journal_dev). Writing any of them writes the file system.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/mount_table.hpp"

namespace vandrel {

std::vector<dev_t> file_system_devices(const MountEntry& mount);

// The block device that `path` names: the node's own number, or where no such node is in this
// namespace, the one sysfs gives for a name under /dev ("/dev/loop3": /sys/class/block/loop3).
std::optional<dev_t> block_device_named(const std::string& path);

// The kernel's encoding of a device number (major << 8 | minor, the minor's high bits above bit
// 20), as the ext4 superblock and LOOP_GET_STATUS64 give it.
dev_t decoded_device(std::uint64_t encoded);

// The devices of a sysfs directory whose entries are block devices, each with its "dev" file (a
// device's "slaves", a btrfs's "devices").
std::vector<dev_t> devices_listed_in(const std::string& directory);

}  // namespace vandrel
