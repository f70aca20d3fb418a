// Opening the three files of the encrypt and decrypt commands, in the order that decides what a
// failure leaves behind: INPUT (read), then OUTPUT (created if absent, not yet truncated), then
// KEY (read). A failure to open one leaves the ones after it untouched; a missing KEY leaves a
// newly created OUTPUT empty and an existing one as it was. The commands empty OUTPUT themselves,
// once what is likely to fail has been passed.
#pragma once

#include <sys/stat.h>

#include <string>

#include "base/result.hpp"
#include "record/file_descriptor.hpp"

namespace vandrel {

// Permission bits of a new OUTPUT file, before the umask.
inline constexpr mode_t OUTPUT_FILE_MODE = 0666;

struct CommandFiles {
  FileDescriptor input;
  FileDescriptor output;
  FileDescriptor key;
};

// Before OUTPUT is opened, an OUTPUT that is the same regular file or the same block device as
// INPUT or KEY (however it is named) is refused with an InvalidInput error: writing it would
// destroy the plaintext or the key. An INPUT that names standard input, and an OUTPUT that names
// standard output, are those descriptors as they stand (see standard_streams.hpp).
Result<CommandFiles> open_command_files(const std::string& input, const std::string& output,
                                        const std::string& key);

}  // namespace vandrel
