/*
 * Collects the device numbers of the block devices behind one mount. file_system_devices starts
 * from the mount's source, adds the devices named in its options, and then asks by type: sysfs for
 * the members of a btrfs, the superblock on the source for an ext3 or ext4 journal. Names become
 * numbers through block_device_named, and add_once keeps the list free of duplicates. A lookup
 * that fails adds nothing and reports no error, so the result holds what could be found.
 */
#include "io/file_system_devices.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "io/file_descriptor.hpp"
#include "io/kernel_text.hpp"

namespace vandrel {
namespace {

// The ext4 superblock: 1024 bytes at offset 1024 of the device, little-endian.
constexpr off_t EXT4_SUPERBLOCK_OFFSET = 1024;
// The offsets from here on count from the start of the superblock, not of the device.
constexpr std::size_t EXT4_MAGIC_AT = 0x38;
constexpr std::uint16_t EXT4_MAGIC = 0xEF53;
constexpr std::size_t EXT4_FEATURE_COMPAT_AT = 0x5C;
constexpr std::uint32_t EXT4_HAS_JOURNAL = 0x4;
constexpr std::size_t EXT4_JOURNAL_INODE_AT = 0xE0;
constexpr std::size_t EXT4_JOURNAL_DEVICE_AT = 0xE4;

// Puts the value together byte by byte, whatever the host's own byte order: 0x53, 0xEF gives
// 0xEF53. `width` is at most 4, the bytes that fit the result.
std::uint32_t little_endian_at(const std::uint8_t* bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

// The device of an ext4 journal kept outside the file system, from the superblock on `source`.
std::optional<dev_t> ext4_journal_device(const std::string& source) {
  // O_NONBLOCK and O_NOCTTY keep the open from waiting on a FIFO or taking a controlling terminal,
  // should the path name one.
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  const FileDescriptor device(fd);
  std::uint8_t superblock[1024];
  if (::pread(device.get(), superblock, sizeof superblock, EXT4_SUPERBLOCK_OFFSET) !=
      static_cast<ssize_t>(sizeof superblock)) {
    return std::nullopt;
  }
  // A journal inode other than zero means that the journal lies inside the file system, so there
  // is no further device to report.
  if (little_endian_at(superblock, EXT4_MAGIC_AT, 2) != EXT4_MAGIC ||
      (little_endian_at(superblock, EXT4_FEATURE_COMPAT_AT, 4) & EXT4_HAS_JOURNAL) == 0 ||
      little_endian_at(superblock, EXT4_JOURNAL_INODE_AT, 4) != 0) {
    return std::nullopt;
  }
  const std::uint32_t journal = little_endian_at(superblock, EXT4_JOURNAL_DEVICE_AT, 4);
  if (journal == 0) return std::nullopt;
  return decoded_device(journal);
}

// Every member of the btrfs that has `member` among its devices.
std::vector<dev_t> btrfs_members(dev_t member) {
  const std::string root = "/sys/fs/btrfs";
  DIR* file_systems = ::opendir(root.c_str());
  if (file_systems == nullptr) return {};
  std::vector<dev_t> members;
  while (const dirent* entry = ::readdir(file_systems)) {
    if (entry->d_name[0] == '.') continue;
    // An entry without a devices directory gives an empty list and so is passed over.
    std::vector<dev_t> devices = devices_listed_in(root + "/" + entry->d_name + "/devices");
    if (std::ranges::find(devices, member) != devices.end()) {
      members = std::move(devices);
      break;
    }
  }
  ::closedir(file_systems);
  return members;
}

void add_once(dev_t device, std::vector<dev_t>& devices) {
  if (std::ranges::find(devices, device) == devices.end()) devices.push_back(device);
}

}  // namespace

std::vector<dev_t> devices_listed_in(const std::string& directory) {
  std::vector<dev_t> devices;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return devices;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const std::optional<std::string> number =
        read_kernel_text(directory + "/" + entry->d_name + "/dev");
    // Entries without a readable "dev" file are skipped, the rest still listed.
    if (!number) continue;
    if (const std::optional<dev_t> device = device_number(*number)) devices.push_back(*device);
  }
  ::closedir(listing);
  return devices;
}

dev_t decoded_device(std::uint64_t encoded) {
  // The minor's low 8 bits lie below the major, the others from bit 20 up. 0x11032C gives major
  // 0x103 (259) and minor 0x2C | 0x100 (300).
  const auto major_number = static_cast<unsigned>((encoded & 0xfff00U) >> 8);
  const auto minor_number = static_cast<unsigned>((encoded & 0xffU) | ((encoded >> 12) & 0xfff00U));
  return makedev(major_number, minor_number);
}

std::optional<dev_t> block_device_named(const std::string& path) {
  // Sources such as "overlay" or "tmpfs" are no paths and must not be looked up in the working
  // directory.
  if (path.empty() || path.front() != '/') return std::nullopt;
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    // st_rdev is the device the node stands for; st_dev would be the one the node itself is stored
    // on.
    if (S_ISBLK(status.st_mode)) return status.st_rdev;
    return std::nullopt;
  }
  if (path.rfind("/dev/", 0) != 0) return std::nullopt;
  const std::string name = path.substr(path.rfind('/') + 1);
  // These names would lead the sysfs path below out of the directory of block devices.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::optional<std::string> number = read_kernel_text("/sys/class/block/" + name + "/dev");
  return number ? device_number(*number) : std::nullopt;
}

std::vector<dev_t> file_system_devices(const MountEntry& mount) {
  std::vector<dev_t> devices;
  const std::optional<dev_t> source = block_device_named(mount.source);
  if (source) add_once(*source, devices);
  for (const char* option : {"logdev", "rtdev"}) {
    for (const std::string& path : option_values(mount.options, option)) {
      if (const std::optional<dev_t> device = block_device_named(path)) add_once(*device, devices);
    }
  }
  // Devices named in the options count even without a block device as source, but the lookups
  // below need one to start from.
  if (!source) return devices;
  if (mount.type == "btrfs") {
    // The source is itself among the members, hence add_once.
    for (const dev_t member : btrfs_members(*source)) add_once(member, devices);
  } else if (mount.type == "ext4" || mount.type == "ext3") {
    if (const std::optional<dev_t> journal = ext4_journal_device(mount.source)) {
      add_once(*journal, devices);
    }
  }
  return devices;
}

}  // namespace vandrel
