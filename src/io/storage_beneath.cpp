#include "io/storage_beneath.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "io/file_system_devices.hpp"
#include "io/kernel_text.hpp"
#include "io/mount_table.hpp"

namespace vandrel {
namespace {

// Overlays of overlays, loop devices over images in images, device-mapper over partitions: far
// deeper than any real stack, and a bound on a cycle the kernel would not build anyway.
constexpr int MOST_LEVELS = 12;

// File systems that give no account of where their files' bytes are kept.
constexpr std::array<unsigned long, 9> OPAQUE_FILE_SYSTEMS = {
    FUSE_SUPER_MAGIC,      NFS_SUPER_MAGIC,       V9FS_MAGIC,
    CEPH_SUPER_MAGIC,      AFS_FS_MAGIC,          CODA_SUPER_MAGIC,
    0xFF534D42 /* CIFS */, 0xFE534D42 /* SMB2 */, 0x517B /* SMB */};

// How many blocks, and of what size, look_alike compares.
constexpr int SAMPLED_BLOCKS = 4;
constexpr std::size_t SAMPLED_BLOCK_BYTES = 4096;

enum class Role { Written, Holding };

// The path the kernel has for an open file, or none.
std::optional<std::string> path_of(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0 || target[0] != '/') return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

// A file opened as a place only (no read, no open of a device or FIFO behind it), with its status.
struct Located {
  FileDescriptor file;
  struct stat status;
};

std::optional<Located> locate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Located located{FileDescriptor(fd), {}};
  if (status_of_descriptor(fd, located.status) != 0) return std::nullopt;
  return located;
}

// Where an overlay's upper or middle layer sends the lookup of `path` in the layers below it (a
// renamed file or directory, a metadata-only copy-up): an absolute path from the layers' root, or
// one relative to `path`'s directory. Reading it takes the right to read trusted.* attributes.
std::optional<std::string> overlay_redirect(const std::string& file, const std::string& path) {
  for (const char* name : {"trusted.overlay.redirect", "user.overlay.redirect"}) {
    char target[PATH_MAX];
    const ssize_t length = ::lgetxattr(file.c_str(), name, target, sizeof target);
    if (length <= 0) continue;
    std::string redirect(target, static_cast<std::size_t>(length));
    if (redirect.front() == '/') return redirect;
    return path.substr(0, path.rfind('/') + 1) + redirect;
  }
  return std::nullopt;
}

// The path of `inner` (absolute from the overlay's root) in each of `layers` (top down), as the
// overlay looks it up: component by component, a redirect found in one layer taking the lookup
// of the layers below it elsewhere.
std::vector<std::string> paths_in_layers(const std::string& inner,
                                         const std::vector<std::string>& layers) {
  std::vector<std::string> paths(layers.size());
  std::size_t start = 0;
  while (start < inner.size()) {
    const std::size_t slash = std::min(inner.find('/', start), inner.size());
    const std::string name = inner.substr(start, slash - start);
    start = slash + 1;
    if (name.empty() || name == ".") continue;
    std::optional<std::string> redirected;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      paths[i] = redirected ? *redirected : paths[i] + "/" + name;
      if (std::optional<std::string> next = overlay_redirect(layers[i] + paths[i], paths[i])) {
        redirected = std::move(next);
      }
    }
  }
  for (std::size_t i = 0; i < layers.size(); ++i) paths[i] = layers[i] + paths[i];
  return paths;
}

bool is_opaque(unsigned long type) {
  return std::ranges::find(OPAQUE_FILE_SYSTEMS, type) != OPAQUE_FILE_SYSTEMS.end();
}

// The identity a loop device reports for its image file (LOOP_GET_STATUS64), through its node in
// /dev where this namespace has one.
std::optional<FileIdentity> loop_image_identity(const std::string& device_dir, dev_t device) {
  const std::string node = "/dev/" + device_dir.substr(device_dir.rfind('/') + 1);
  struct stat status {};
  if (::stat(node.c_str(), &status) != 0 || !S_ISBLK(status.st_mode) || status.st_rdev != device) {
    return std::nullopt;
  }
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  const FileDescriptor loop(fd);
  // The node looked at may have been replaced before it was opened.
  if (status_of_descriptor(fd, status) != 0 || !S_ISBLK(status.st_mode) ||
      status.st_rdev != device) {
    return std::nullopt;
  }
  loop_info64 info{};
  if (::ioctl(loop.get(), LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
  return FileIdentity{decoded_device(info.lo_device), static_cast<ino_t>(info.lo_inode)};
}

class Walk {
 public:
  explicit Walk(StorageBeneath& storage)
      : storage_(storage), mounts_(MountTable::of_this_process()) {}

  void add_file(int fd, const struct stat& status, Role role, int level);
  void add_device(dev_t device, Role role, int level);

 private:
  // Records `identity` in the list of its role; false where it was found before.
  bool first_sight(const FileIdentity& identity, Role role);
  void add_file_system(int fd, const struct stat& status, int level);
  void add_layer_copies(int fd, const MountEntry& mount, Role role, int level);
  void add_loop_image(const std::string& device_dir, dev_t device, Role role, int level);
  void add_path(const std::string& path, Role role, int level);

  StorageBeneath& storage_;
  MountTable mounts_;
  std::vector<std::uint64_t> mounts_seen_;
};

bool Walk::first_sight(const FileIdentity& identity, Role role) {
  if (std::ranges::find(storage_.files, identity) != storage_.files.end() ||
      std::ranges::find(storage_.holding_files, identity) != storage_.holding_files.end()) {
    return false;
  }
  (role == Role::Written ? storage_.files : storage_.holding_files).push_back(identity);
  return true;
}

void Walk::add_file(int fd, const struct stat& status, Role role, int level) {
  if (level > MOST_LEVELS || !S_ISREG(status.st_mode)) return;
  if (!first_sight({status.st_dev, status.st_ino}, role)) return;
  struct statfs info {};
  const bool typed = ::fstatfs(fd, &info) == 0;
  if (typed && role == Role::Written && is_opaque(static_cast<unsigned long>(info.f_type))) {
    storage_.opaque = true;
  }
  add_file_system(fd, status, level);
  if (!typed || static_cast<unsigned long>(info.f_type) != OVERLAYFS_SUPER_MAGIC) return;
  if (const MountEntry* mount = mounts_.mount_of(fd); mount && mount->type == "overlay") {
    add_layer_copies(fd, *mount, role, level);
  }
}

void Walk::add_file_system(int fd, const struct stat& status, int level) {
  add_device(status.st_dev, Role::Holding, level + 1);
  const MountEntry* mount = mounts_.mount_of(fd);
  // Each mount once: the files of an overlay's layers are mostly on one file system.
  if (mount == nullptr || std::ranges::find(mounts_seen_, mount->id) != mounts_seen_.end()) return;
  mounts_seen_.push_back(mount->id);
  for (const dev_t device : file_system_devices(*mount)) {
    add_device(device, Role::Holding, level + 1);
  }
}

void Walk::add_layer_copies(int fd, const MountEntry& mount, Role role, int level) {
  const std::optional<std::string> path = path_of(fd);
  if (!path) return;
  const std::string prefix = mount.mount_point == "/" ? "" : mount.mount_point;
  if (path->compare(0, prefix.size(), prefix) != 0 ||
      (path->size() > prefix.size() && (*path)[prefix.size()] != '/')) {
    return;
  }
  const std::string inner = (mount.root == "/" ? "" : mount.root) + path->substr(prefix.size());
  for (const std::string& copy : paths_in_layers(inner, layer_directories(mount.options))) {
    add_path(copy, role, level + 1);
  }
}

void Walk::add_path(const std::string& path, Role role, int level) {
  if (std::optional<Located> located = locate(path)) {
    add_file(located->file.get(), located->status, role, level);
  }
}

// The image file of a loop device, and what holds it in turn. The image is known by the identity
// the device reports; its path in sysfs is used to look beneath it only while it names that file
// (in another mount namespace it names something else, or nothing). Without the device's node
// (no rights, no /dev), the path is all there is.
void Walk::add_loop_image(const std::string& device_dir, dev_t device, Role role, int level) {
  const std::optional<FileIdentity> reported = loop_image_identity(device_dir, device);
  std::optional<std::string> path = read_kernel_text(device_dir + "/loop/backing_file");
  if (path && !path->empty() && path->back() == '\n') path->pop_back();
  std::optional<Located> located = path ? locate(*path) : std::nullopt;
  if (located && reported &&
      FileIdentity{located->status.st_dev, located->status.st_ino} != *reported) {
    located.reset();
  }
  if (located) {
    add_file(located->file.get(), located->status, role, level + 1);
  } else if (reported) {
    first_sight(*reported, role);
  }
}

// Block device `device`, and what holds its blocks: the disk of a partition, the devices beneath
// a device-mapper or RAID target, the image of a loop device (written with the device itself).
void Walk::add_device(dev_t device, Role role, int level) {
  if (level > MOST_LEVELS || major(device) == 0) return;  // 0: no device (tmpfs, overlay, ...)
  if (std::ranges::find(storage_.devices, device) != storage_.devices.end() ||
      std::ranges::find(storage_.holding_devices, device) != storage_.holding_devices.end()) {
    return;
  }
  (role == Role::Written ? storage_.devices : storage_.holding_devices).push_back(device);
  const std::string link =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  char resolved[PATH_MAX];
  if (::realpath(link.c_str(), resolved) == nullptr) return;
  const std::string dir = resolved;
  if (::access((dir + "/partition").c_str(), F_OK) == 0) {
    if (const std::optional<std::string> number =
            read_kernel_text(dir.substr(0, dir.rfind('/')) + "/dev")) {
      if (const std::optional<dev_t> disk = device_number(*number)) {
        add_device(*disk, Role::Holding, level + 1);
      }
    }
  }
  if (::access((dir + "/loop").c_str(), F_OK) == 0) add_loop_image(dir, device, role, level);
  for (const dev_t beneath : devices_listed_in(dir + "/slaves")) {
    add_device(beneath, Role::Holding, level + 1);
  }
}

bool shares(const std::vector<FileIdentity>& a, const std::vector<FileIdentity>& b) {
  return std::ranges::any_of(
      a, [&](const FileIdentity& x) { return std::ranges::find(b, x) != b.end(); });
}

bool shares(const std::vector<dev_t>& a, const std::vector<dev_t>& b) {
  return std::ranges::any_of(a, [&](dev_t x) { return std::ranges::find(b, x) != b.end(); });
}

// A descriptor that reads the file `file` has open (OUTPUT is open for writing only).
std::optional<FileDescriptor> reader_of(const FileDescriptor& file) {
  const std::string link = "/proc/self/fd/" + std::to_string(file.get());
  const int fd = ::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  return FileDescriptor(fd);
}

bool same_sampled_bytes(const FileDescriptor& a, const FileDescriptor& b, off_t size) {
  const std::optional<FileDescriptor> read_a = reader_of(a);
  const std::optional<FileDescriptor> read_b = reader_of(b);
  if (!read_a || !read_b) return false;
  std::array<std::uint8_t, SAMPLED_BLOCK_BYTES> block_a{};
  std::array<std::uint8_t, SAMPLED_BLOCK_BYTES> block_b{};
  const auto block = static_cast<off_t>(SAMPLED_BLOCK_BYTES);
  for (int i = 0; i < SAMPLED_BLOCKS; ++i) {
    const off_t at = std::max<off_t>(0, std::min(size - block, size / (SAMPLED_BLOCKS - 1) * i));
    const ssize_t got_a = ::pread(read_a->get(), block_a.data(), block_a.size(), at);
    const ssize_t got_b = ::pread(read_b->get(), block_b.data(), block_b.size(), at);
    if (got_a <= 0 || got_a != got_b ||
        !std::equal(block_a.begin(), block_a.begin() + got_a, block_b.begin())) {
      return false;
    }
  }
  return true;
}

std::vector<ino_t> inode_numbers(const StorageBeneath& storage) {
  std::vector<ino_t> numbers;
  for (const FileIdentity& file : storage.files) numbers.push_back(file.inode);
  return numbers;
}

}  // namespace

StorageBeneath storage_beneath(const FileDescriptor& file, const struct stat& status) {
  StorageBeneath storage;
  Walk walk(storage);
  if (S_ISBLK(status.st_mode)) {
    // The device's own blocks: what the device node stands for, not the file system it is on.
    walk.add_device(status.st_rdev, Role::Written, 0);
  } else {
    walk.add_file(file.get(), status, Role::Written, 0);
  }
  return storage;
}

bool writes_into(const StorageBeneath& written, const StorageBeneath& other) {
  return shares(written.files, other.files) || shares(written.files, other.holding_files) ||
         shares(written.devices, other.devices) || shares(written.devices, other.holding_devices);
}

bool look_alike(const FileDescriptor& a, const struct stat& a_status,
                const StorageBeneath& a_storage, const FileDescriptor& b,
                const struct stat& b_status, const StorageBeneath& b_storage) {
  if (!S_ISREG(a_status.st_mode) || !S_ISREG(b_status.st_mode) ||
      a_status.st_size != b_status.st_size) {
    return false;
  }
  const std::vector<ino_t> a_numbers = inode_numbers(a_storage);
  const std::vector<ino_t> b_numbers = inode_numbers(b_storage);
  if (std::ranges::any_of(
          a_numbers, [&](ino_t x) { return std::ranges::find(b_numbers, x) != b_numbers.end(); })) {
    return true;
  }
  return a_status.st_size > 0 && same_sampled_bytes(a, b, a_status.st_size);
}

}  // namespace vandrel
