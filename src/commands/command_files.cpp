#include "commands/command_files.hpp"

#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "cipher/usable_key.hpp"
#include "io/standard_streams.hpp"
#include "io/storage_beneath.hpp"
#include "key/key_file.hpp"

namespace vandrel {
namespace {

// An open file and what fstat said of it.
struct Opened {
  const FileDescriptor& file;
  const struct stat& status;
};

// The device and inode of the file behind a loop device, where the kernel says.
std::optional<std::pair<dev_t, ino_t>> loop_backing_file(const Opened& device) {
  if (!S_ISBLK(device.status.st_mode) || major(device.status.st_rdev) != LOOP_MAJOR) {
    return std::nullopt;
  }
  loop_info64 info{};
  if (::ioctl(device.file.get(), LOOP_GET_STATUS64, &info) != 0) return std::nullopt;
  // The kernel encodes the backing file's device as major << 8 | minor, with the minor's high
  // bits above bit 20.
  const auto encoded = static_cast<unsigned>(info.lo_device);
  const dev_t backing_device =
      makedev((encoded & 0xfff00U) >> 8, (encoded & 0xffU) | ((encoded >> 12) & 0xfff00U));
  return std::pair<dev_t, ino_t>(backing_device, static_cast<ino_t>(info.lo_inode));
}

// Whether loop device `device` stores its blocks in the regular file `file`.
bool loop_backed_by(const Opened& device, const struct stat& file) {
  if (!S_ISREG(file.st_mode)) return false;
  const std::optional<std::pair<dev_t, ino_t>> backing = loop_backing_file(device);
  return backing && backing->first == file.st_dev && backing->second == file.st_ino;
}

// The same regular file, or the same block device by any of its nodes.
bool same_file(const struct stat& a, const struct stat& b) {
  if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) return a.st_rdev == b.st_rdev;
  return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool any_shared(const std::vector<FileIdentity>& a, const std::vector<FileIdentity>& b) {
  return std::ranges::any_of(
      a, [&](const FileIdentity& x) { return std::ranges::find(b, x) != b.end(); });
}

// Whether writing `file` writes what holds the file system of the file beneath `storage`: the
// image file of its loop device, or the block device.
bool holds_file_system(const Opened& file, const StorageBeneath& storage) {
  if (S_ISBLK(file.status.st_mode)) {
    return std::ranges::find(storage.devices, file.status.st_rdev) != storage.devices.end();
  }
  if (!S_ISREG(file.status.st_mode)) return false;
  const FileIdentity identity{file.status.st_dev, file.status.st_ino};
  return std::ranges::find(storage.image_files, identity) != storage.image_files.end();
}

// Whether writing one of the two open files writes the other: the same file, or a loop device
// and the file it keeps its blocks in; the same file under another device number (an overlay and
// its layers); one holding the file system the other is on (its image, its block device).
bool same_storage(const Opened& a, const Opened& b) {
  if (same_file(a.status, b.status) || loop_backed_by(a, b.status) || loop_backed_by(b, a.status)) {
    return true;
  }
  const StorageBeneath beneath_a = storage_beneath(a.file, a.status);
  const StorageBeneath beneath_b = storage_beneath(b.file, b.status);
  const bool both_regular = S_ISREG(a.status.st_mode) && S_ISREG(b.status.st_mode);
  return (both_regular && any_shared(beneath_a.aliases, beneath_b.aliases)) ||
         holds_file_system(a, beneath_b) || holds_file_system(b, beneath_a);
}

IoError same_as_input() {
  return IoError(ErrorKind::InvalidInput,
                 "OUTPUT and INPUT are the same file; refusing to overwrite the input");
}

IoError same_as_key() {
  return IoError(ErrorKind::InvalidInput,
                 "OUTPUT and KEY are the same file; refusing to overwrite the key");
}

// The refusal by name, before OUTPUT is opened (so that a refused OUTPUT is not even created); a
// path that cannot be looked at is not the same file as anything. What was opened is compared
// again once it is open: a name can change in between.
Result<void> refuse_overwriting(const struct stat& input_status, const std::string& output,
                                const std::string& key) {
  Result<struct stat> output_status = status_of_path(output);
  if (!output_status.ok()) return {};
  if (same_file(output_status.value(), input_status)) return same_as_input();
  Result<struct stat> key_status = status_of_path(key);
  if (key_status.ok() && same_file(output_status.value(), key_status.value())) {
    return same_as_key();
  }
  return {};
}

Result<FileDescriptor> open_given_or(const std::optional<int>& given,
                                     const std::function<Result<FileDescriptor>()>& open) {
  return given ? inherited_descriptor(*given) : open();
}

}  // namespace

Result<CommandFiles> open_command_files(const std::string& input, const std::string& output,
                                        const std::string& key) {
  // Which names stand for descriptors the process was given is settled before anything is
  // opened: a name of a descriptor opened below (INPUT's, say) is then never taken for one.
  const std::optional<int> given_input = named_open_descriptor(input);
  const std::optional<int> given_output = named_open_descriptor(output);

  Result<FileDescriptor> input_file =
      open_given_or(given_input, [&] { return FileDescriptor::open_for_reading(input); });
  if (!input_file.ok()) return input_file.error();
  Result<struct stat> input_status = input_file.value().status();
  if (!input_status.ok()) return input_status.error();
  if (Result<void> refused = refuse_overwriting(input_status.value(), output, key); !refused.ok()) {
    return refused.error();
  }

  Result<FileDescriptor> output_file = open_given_or(
      given_output, [&] { return FileDescriptor::open_for_writing(output, OUTPUT_FILE_MODE); });
  if (!output_file.ok()) return output_file.error();
  Result<struct stat> output_status = output_file.value().status();
  if (!output_status.ok()) return output_status.error();
  const Opened opened_output{output_file.value(), output_status.value()};
  if (same_storage(opened_output, {input_file.value(), input_status.value()})) {
    return same_as_input();
  }

  Result<FileDescriptor> key_file = FileDescriptor::open_for_reading(key);
  if (!key_file.ok()) return key_file.error();
  Result<struct stat> key_status = key_file.value().status();
  if (!key_status.ok()) return key_status.error();
  if (same_storage(opened_output, {key_file.value(), key_status.value()})) return same_as_key();

  return CommandFiles{std::move(input_file).value(), std::move(output_file).value(),
                      std::move(key_file).value()};
}

Result<CommandStart> start_command(const std::string& input, const std::string& output,
                                   const std::string& key, const ConfineHook& confine) {
  Result<CommandFiles> files = open_command_files(input, output, key);
  if (!files.ok()) return files.error();
  if (confine) {
    const std::array kept = {files.value().input.get(), files.value().output.get(),
                             files.value().key.get()};
    confine(kept);
  }
  BufferedReader key_source(std::move(files.value().key));
  Result<Key> read = read_key_file(key_source);
  if (!read.ok()) return read.error();
  expect_key_carries_bytes(read.value());
  return CommandStart{BufferedReader(std::move(files.value().input)),
                      std::move(files.value().output), std::move(read).value()};
}

}  // namespace vandrel
