/*
 * Opens the three files one after another and returns the first error met. Between INPUT and
 * OUTPUT it compares file identities, using the status of the already open INPUT but looking
 * OUTPUT and KEY up by path, as neither is open yet.
 */
#include "cipher/command_files.hpp"

#include "record/standard_streams.hpp"

namespace vandrel {
namespace {

// The same regular file, or the same block device by any of its nodes.
bool same_file(const struct stat& a, const struct stat& b) {
  // Two nodes of one device have different inodes, so the device number they stand for is compared
  // instead.
  if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) return a.st_rdev == b.st_rdev;
  // Inode numbers are unique only within a file system, hence both fields. Pipes and character
  // devices never match, so one terminal can be both INPUT and OUTPUT.
  return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same-file refusal; a path that cannot be looked at is not the same file as anything.
Result<void> refuse_overwriting(const struct stat& input_status, const std::string& output,
                                const std::string& key) {
  Result<struct stat> output_status = status_of_path(output);
  // An OUTPUT that does not exist yet ends up here, and the check against KEY is skipped too; any
  // real problem with the path is left for the later open to report.
  if (!output_status.ok()) return {};
  if (same_file(output_status.value(), input_status)) {
    return IoError(ErrorKind::InvalidInput,
                   "OUTPUT and INPUT are the same file; refusing to overwrite the input");
  }
  Result<struct stat> key_status = status_of_path(key);
  // A KEY that cannot be looked at is no refusal; opening it later gives the error.
  if (key_status.ok() && same_file(output_status.value(), key_status.value())) {
    return IoError(ErrorKind::InvalidInput,
                   "OUTPUT and KEY are the same file; refusing to overwrite the key");
  }
  return {};
}

}  // namespace

Result<CommandFiles> open_command_files(const std::string& input, const std::string& output,
                                        const std::string& key) {
  Result<FileDescriptor> input_file = names_standard_stream(input, STANDARD_INPUT)
                                          ? standard_stream(STANDARD_INPUT)
                                          : FileDescriptor::open_for_reading(input);
  if (!input_file.ok()) return input_file.error();
  Result<struct stat> input_status = input_file.value().status();
  if (!input_status.ok()) return input_status.error();
  // This has to come before OUTPUT is opened, so that a refusal leaves the file untouched.
  if (Result<void> refused = refuse_overwriting(input_status.value(), output, key); !refused.ok()) {
    return refused.error();
  }
  Result<FileDescriptor> output_file =
      names_standard_stream(output, STANDARD_OUTPUT)
          ? standard_stream(STANDARD_OUTPUT)
          : FileDescriptor::open_for_writing(output, OUTPUT_FILE_MODE);
  if (!output_file.ok()) return output_file.error();
  Result<FileDescriptor> key_file = FileDescriptor::open_for_reading(key);
  if (!key_file.ok()) return key_file.error();
  return CommandFiles{std::move(input_file).value(), std::move(output_file).value(),
                      std::move(key_file).value()};
}

}  // namespace vandrel
