#include "io/storage_beneath.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "io/buffered_file.hpp"

namespace vandrel {
namespace {

// Loop devices over images in images, device-mapper over partitions: far deeper than any real
// stack, and a bound on a cycle the kernel would not build anyway.
constexpr int MOST_LEVELS = 8;

// The most of a kernel's text file that is read: far more than any sysfs file or mount table.
constexpr std::size_t MOST_TEXT_BYTES = std::size_t{4} << 20;

// A text file of the kernel's (sysfs, procfs), or none.
std::optional<std::string> read_text(const std::string& path) {
  Result<FileDescriptor> file = FileDescriptor::open_for_reading(path);
  if (!file.ok()) return std::nullopt;
  BufferedReader reader(std::move(file).value());
  Result<std::vector<std::uint8_t>> bytes = read_to_end(reader, MOST_TEXT_BYTES);
  if (!bytes.ok()) return std::nullopt;
  return std::string(bytes.value().begin(), bytes.value().end());
}

// The identity of the file at `path`, with its status in `status`; none where it is not there.
std::optional<FileIdentity> identity_of(const std::string& path, struct stat& status) {
  Result<struct stat> found = status_of_path(path);
  if (!found.ok()) return std::nullopt;
  status = found.value();
  return FileIdentity{status.st_dev, status.st_ino};
}

// "8:1\n", as sysfs gives a device number.
std::optional<dev_t> device_number(const std::string& text) {
  unsigned major_number = 0;
  unsigned minor_number = 0;
  char colon = 0;
  std::istringstream in(text);
  if (!(in >> major_number >> colon >> minor_number) || colon != ':') return std::nullopt;
  return makedev(major_number, minor_number);
}

void add_device(dev_t device, StorageBeneath& storage, int level);

// The image file of a loop device, and what holds it in turn.
void add_loop_image(const std::string& device_dir, StorageBeneath& storage, int level) {
  std::optional<std::string> path = read_text(device_dir + "/loop/backing_file");
  if (!path) return;
  if (!path->empty() && path->back() == '\n') path->pop_back();
  struct stat status {};
  const std::optional<FileIdentity> image = identity_of(*path, status);
  if (!image || std::ranges::find(storage.image_files, *image) != storage.image_files.end()) {
    return;
  }
  storage.image_files.push_back(*image);
  add_device(status.st_dev, storage, level + 1);
}

// Block device `device`, and what holds its blocks: the disk of a partition, the devices beneath
// a device-mapper or RAID target, the image of a loop device.
void add_device(dev_t device, StorageBeneath& storage, int level) {
  if (level > MOST_LEVELS || major(device) == 0) return;  // 0: no device (tmpfs, overlay, ...)
  if (std::ranges::find(storage.devices, device) != storage.devices.end()) return;
  storage.devices.push_back(device);
  const std::string link =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  char resolved[PATH_MAX];
  if (::realpath(link.c_str(), resolved) == nullptr) return;
  const std::string dir = resolved;
  if (::access((dir + "/partition").c_str(), F_OK) == 0) {
    const std::string disk = dir.substr(0, dir.rfind('/'));
    add_loop_image(disk, storage, level);
    if (const std::optional<std::string> number = read_text(disk + "/dev")) {
      if (const std::optional<dev_t> parent = device_number(*number)) {
        add_device(*parent, storage, level + 1);
      }
    }
  }
  add_loop_image(dir, storage, level);
  if (DIR* slaves = ::opendir((dir + "/slaves").c_str())) {
    while (const dirent* entry = ::readdir(slaves)) {
      if (entry->d_name[0] == '.') continue;
      const std::optional<std::string> number =
          read_text(dir + "/slaves/" + entry->d_name + "/dev");
      if (!number) continue;
      if (const std::optional<dev_t> beneath = device_number(*number)) {
        add_device(*beneath, storage, level + 1);
      }
    }
    ::closedir(slaves);
  }
}

// A field of /proc/self/mountinfo or a mount option as it stands there, its escapes (\040 for a
// space, \054 for a comma, \134 for a backslash) undone.
std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
        text.push_back(
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    text.push_back(field[i]);
  }
  return text;
}

// An overlay's layer directories, from its mount options: lowerdir (several, split by ':', a
// colon inside a name escaped as "\:"), upperdir; the forms with "+=" of newer kernels too.
std::vector<std::string> layer_directories(std::string_view options) {
  std::vector<std::string> layers;
  std::size_t start = 0;
  while (start <= options.size()) {
    const std::size_t comma = std::min(options.find(',', start), options.size());
    const std::string option = unescaped(options.substr(start, comma - start));
    start = comma + 1;
    const std::size_t equals = option.find('=');
    if (equals == std::string::npos) continue;
    std::string name = option.substr(0, equals);
    if (!name.empty() && name.back() == '+') name.pop_back();
    if (name != "lowerdir" && name != "upperdir" && name != "datadir") continue;
    std::string layer;
    const std::string value = option.substr(equals + 1);
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) {
        layer.push_back(value[++i]);
      } else if (value[i] == ':') {
        if (!layer.empty()) layers.push_back(layer);
        layer.clear();
      } else {
        layer.push_back(value[i]);
      }
    }
    if (!layer.empty()) layers.push_back(layer);
  }
  return layers;
}

// The same file as `path` (on the overlay whose device is `device`) in each of the overlay's
// layers, where it is there.
std::vector<std::string> overlay_copies(const std::string& path, dev_t device) {
  const std::optional<std::string> mounts = read_text("/proc/self/mountinfo");
  if (!mounts) return {};
  const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::istringstream lines(*mounts);
  std::size_t best = 0;
  std::vector<std::string> copies;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, mount_point;
    if (!(fields >> id >> parent >> numbers >> root >> mount_point) || numbers != number) continue;
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type, source, options;
    if (!(fields >> type >> source >> options) || type != "overlay") continue;
    // The mount that the path lies under (a bind mount of part of the overlay names its root).
    const std::string point = unescaped(mount_point);
    const std::string prefix = point == "/" ? "" : point;
    if (path.compare(0, prefix.size(), prefix) != 0 ||
        (path.size() > prefix.size() && path[prefix.size()] != '/') || prefix.size() + 1 < best) {
      continue;
    }
    best = prefix.size() + 1;
    std::string inner = unescaped(root);
    if (inner == "/") inner.clear();
    inner += path.substr(prefix.size());
    copies.clear();
    for (const std::string& layer : layer_directories(options)) copies.push_back(layer + inner);
  }
  return copies;
}

// The path the kernel has for an open file, or none.
std::optional<std::string> path_of(const FileDescriptor& file) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(file.get());
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

StorageBeneath storage_beneath(const FileDescriptor& file, const struct stat& status) {
  StorageBeneath storage;
  if (S_ISBLK(status.st_mode)) {
    // The device's own blocks: what the device node stands for, not the file system it is on.
    add_device(status.st_rdev, storage, 0);
    return storage;
  }
  storage.aliases.push_back(FileIdentity{status.st_dev, status.st_ino});
  add_device(status.st_dev, storage, 0);
  struct statfs info {};
  if (::fstatfs(file.get(), &info) != 0 ||
      static_cast<unsigned long>(info.f_type) != OVERLAYFS_SUPER_MAGIC) {
    return storage;
  }
  const std::optional<std::string> path = path_of(file);
  if (!path || path->front() != '/') return storage;
  for (const std::string& copy : overlay_copies(*path, status.st_dev)) {
    struct stat layer {};
    const std::optional<FileIdentity> alias = identity_of(copy, layer);
    if (!alias || std::ranges::find(storage.aliases, *alias) != storage.aliases.end()) continue;
    storage.aliases.push_back(*alias);
    add_device(layer.st_dev, storage, 0);
  }
  return storage;
}

}  // namespace vandrel
