// The genkey command: a new key file at PATH.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "base/result.hpp"
#include "commands/confine_hook.hpp"
#include "random/seed.hpp"

namespace vandrel {

// Permission bits of a new key file: the key is a secret, readable by its owner only.
inline constexpr mode_t KEY_FILE_MODE = 0600;

// Takes a seed from `seeds` (a failure there leaves `path` untouched) and makes the key, then
// opens or creates the file at `path` with KEY_FILE_MODE (an existing regular file has its
// permission bits reduced to that too), holds room for the key, and writes the key over what the
// file held, cutting it to the key's length. Where the room cannot be had, or a file-size limit
// is below a key's size, the old file stays as it was; a newly created file that did not take
// the whole key is removed, whatever the failure. A PATH that names a descriptor the process was
// given (/dev/stdout) is written where that descriptor stands, and never cut.
// `confine` is called once the key is written (or failed to be): genkey reads nothing from
// outside.
Result<void> genkey_file(const std::string& path, const SeedSource& seeds = read_system_seed,
                         const ConfineHook& confine = {});

}  // namespace vandrel
