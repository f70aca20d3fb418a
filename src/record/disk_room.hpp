// Room on the file system of a file about to be written: a long run that would fill the disk is
// refused before it starts, and the room it needs is held for it while it runs.
#pragma once

#include <cstdint>

#include "base/result.hpp"
#include "record/file_descriptor.hpp"

namespace vandrel {

// Whether the file system of `file` (a regular file) has room for it to hold `bytes`, counting
// the blocks it holds now, which emptying it frees: the space this process may use (the blocks
// kept for the superuser count only for the superuser). The ENOSPC error where it has not.
Result<void> check_room(const FileDescriptor& file, std::uint64_t bytes);

// Allocates the first `bytes` of `file` without changing its size (FALLOC_FL_KEEP_SIZE), so that
// nothing else can take the room while it is written. Returns whether room was reserved: false
// where the file system cannot reserve (no error), the error of a refusal (a quota, no space).
Result<bool> reserve_room(const FileDescriptor& file, std::uint64_t bytes);

// Gives back the reserved room from `end` (the file's size) to `reserved_end`; best effort.
void give_back_room(const FileDescriptor& file, std::uint64_t end, std::uint64_t reserved_end);

}  // namespace vandrel
