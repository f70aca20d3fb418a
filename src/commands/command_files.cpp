#include "commands/command_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>

#include "cipher/usable_key.hpp"
#include "io/standard_streams.hpp"
#include "io/storage_beneath.hpp"
#include "key/key_file.hpp"

namespace vandrel {
namespace {

// An open file, what fstat said of it, and what holds it.
struct Opened {
  Opened(const FileDescriptor& opened, const struct stat& opened_status)
      : file(opened), status(opened_status), storage(storage_beneath(opened, opened_status)) {}

  const FileDescriptor& file;
  const struct stat& status;
  const StorageBeneath storage;
};

// The same regular file, or the same block device by any of its nodes.
bool same_file(const struct stat& a, const struct stat& b) {
  if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) return a.st_rdev == b.st_rdev;
  return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How writing one of two open files reaches the other, if it does.
enum class Overlap { None, Storage, LookAlike };

// The same file, a loop device and the file it keeps its blocks in, the same file under another
// device number (an overlay and its layers), one holding the file system the other is on (its
// image, its block device, its journal): writing one writes the other. On a file system that
// cannot say what holds its files, two files that look alike are taken for one.
Overlap overlap(const Opened& a, const Opened& b) {
  if (same_file(a.status, b.status) || writes_into(a.storage, b.storage) ||
      writes_into(b.storage, a.storage)) {
    return Overlap::Storage;
  }
  if ((a.storage.opaque || b.storage.opaque) &&
      look_alike(a.file, a.status, a.storage, b.file, b.status, b.storage)) {
    return Overlap::LookAlike;
  }
  return Overlap::None;
}

// The file OUTPUT must not write over.
enum class Guarded { Input, Key };

IoError same_file_refusal(Guarded guarded) {
  return IoError(ErrorKind::InvalidInput,
                 guarded == Guarded::Input
                     ? "OUTPUT and INPUT are the same file; refusing to overwrite the input"
                     : "OUTPUT and KEY are the same file; refusing to overwrite the key");
}

// OUTPUT refused for what it shares with INPUT or KEY, saying why where it is a guess.
Result<void> refuse(Overlap found, Guarded guarded) {
  if (found == Overlap::None) return {};
  if (found == Overlap::Storage) return same_file_refusal(guarded);
  return IoError(ErrorKind::InvalidInput,
                 guarded == Guarded::Input
                     ? "OUTPUT and INPUT look like the same file (the same size, and the same "
                       "inode number or bytes, on a file system that cannot say what holds "
                       "them); refusing to overwrite the input"
                     : "OUTPUT and KEY look like the same file (the same size, and the same inode "
                       "number or bytes, on a file system that cannot say what holds them); "
                       "refusing to overwrite the key");
}

// The refusal by name, before OUTPUT is opened (so that a refused OUTPUT is not even created); a
// path that cannot be looked at is not the same file as anything. What was opened is compared
// again once it is open: a name can change in between.
Result<void> refuse_overwriting(const struct stat& input_status, const std::string& output,
                                const std::string& key) {
  Result<struct stat> output_status = status_of_path(output);
  if (!output_status.ok()) return {};
  if (same_file(output_status.value(), input_status)) return same_file_refusal(Guarded::Input);
  Result<struct stat> key_status = status_of_path(key);
  if (key_status.ok() && same_file(output_status.value(), key_status.value())) {
    return same_file_refusal(Guarded::Key);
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

  // Whether this run makes OUTPUT decides what a failure leaves: a file it made and never wrote
  // is taken back.
  bool created = false;
  Result<FileDescriptor> output_file = open_given_or(given_output, [&] {
    Result<FileDescriptor> made = FileDescriptor::create_new_for_writing(output, OUTPUT_FILE_MODE);
    created = made.ok();
    if (made.ok() || made.error().os_code() != EEXIST) return made;
    // There already, or a dangling symbolic link, whose target is then made and left alone.
    return FileDescriptor::open_for_writing(output, OUTPUT_FILE_MODE);
  });
  if (!output_file.ok()) return output_file.error();
  CreatedFile created_output =
      created ? CreatedFile::watch(output, output_file.value()) : CreatedFile();
  Result<struct stat> output_status = output_file.value().status();
  if (!output_status.ok()) return output_status.error();
  const Opened opened_output{output_file.value(), output_status.value()};
  if (Result<void> refused = refuse(
          overlap(opened_output, {input_file.value(), input_status.value()}), Guarded::Input);
      !refused.ok()) {
    return refused.error();
  }

  Result<FileDescriptor> key_file = FileDescriptor::open_for_reading(key);
  if (!key_file.ok()) return key_file.error();
  Result<struct stat> key_status = key_file.value().status();
  if (!key_status.ok()) return key_status.error();
  if (Result<void> refused =
          refuse(overlap(opened_output, {key_file.value(), key_status.value()}), Guarded::Key);
      !refused.ok()) {
    return refused.error();
  }

  return CommandFiles{std::move(input_file).value(), std::move(output_file).value(),
                      std::move(key_file).value(), std::move(created_output)};
}

Result<CommandStart> start_command(const std::string& input, const std::string& output,
                                   const std::string& key, const ConfineHook& confine) {
  Result<CommandFiles> files = open_command_files(input, output, key);
  if (!files.ok()) return files.error();
  CreatedFile& created = files.value().created_output;
  if (confine) {
    const std::array kept = {files.value().input.get(), files.value().output.get(),
                             files.value().key.get(), created.descriptor(),
                             created.answer_descriptor()};
    confine(kept);
  }
  BufferedReader key_source(std::move(files.value().key));
  Result<Key> read = read_key_file(key_source);
  if (!read.ok()) return read.error();
  expect_key_carries_bytes(read.value());
  return CommandStart{std::move(created), BufferedReader(std::move(files.value().input)),
                      std::move(files.value().output), std::move(read).value()};
}

}  // namespace vandrel
