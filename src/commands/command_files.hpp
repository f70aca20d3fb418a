// Opening the three files of the encrypt and decrypt commands, in the order that decides what a
// failure leaves behind: INPUT (read), then OUTPUT (created if absent, not yet truncated), then
// KEY (read). A failure to open one leaves the ones after it untouched; an OUTPUT this run created
// is removed again by a run that fails before writing to it (a missing KEY, a damaged key, an
// INPUT that is no ciphertext), and an existing one is left as it was. The commands empty OUTPUT
// themselves, once what is likely to fail has been passed, and keep a created OUTPUT once they
// succeed.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "base/result.hpp"
#include "commands/confine_hook.hpp"
#include "io/buffered_file.hpp"
#include "io/created_file.hpp"
#include "io/file_descriptor.hpp"
#include "key/key.hpp"

namespace vandrel {

// Permission bits of a new OUTPUT file, before the umask.
inline constexpr mode_t OUTPUT_FILE_MODE = 0666;

struct CommandFiles {
  FileDescriptor input;
  FileDescriptor output;
  FileDescriptor key;
  // OUTPUT where this run made it: taken back unless the run keeps it.
  CreatedFile created_output;
};

// An OUTPUT that is the same regular file or the same block device as INPUT or KEY, or a loop
// device kept in one of them, is refused with an InvalidInput error before it changes: writing it
// would destroy the plaintext or the key. The files are compared as opened (device and inode),
// whatever names reached them: /proc/self/fd/N, a link changed between a look and the open. An
// INPUT or OUTPUT that names a descriptor the process was given is that descriptor as it stands
// (see standard_streams.hpp).
Result<CommandFiles> open_command_files(const std::string& input, const std::string& output,
                                        const std::string& key);

// What encrypt and decrypt have once they are past their start: INPUT to read, OUTPUT (not yet
// emptied), and the key, read and checked.
struct CommandStart {
  // First, so that it goes last: a writer of OUTPUT made from `output` and the objects after it
  // write out what they hold before the file is looked at.
  CreatedFile created_output;
  BufferedReader input;
  FileDescriptor output;
  Key key;
};

// Opens the three files as open_command_files does, calls `confine` (where given), then reads the
// key from KEY; a key that cannot carry the cipher's bytes takes the fatal path, as other damaged
// keys do (see usable_key.hpp).
Result<CommandStart> start_command(const std::string& input, const std::string& output,
                                   const std::string& key, const ConfineHook& confine);

}  // namespace vandrel
