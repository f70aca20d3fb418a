// The look over a ciphertext that decrypt takes before it writes over an OUTPUT that holds bytes.
//
// Swapped arguments (a disk image or a video given as INPUT, the ciphertext as OUTPUT), a wrong
// key and a ciphertext cut short all fail, but only once decrypt has come to the failing record,
// or to the end: by then an OUTPUT that held a file has lost it. Where INPUT has a size (a regular
// file, a block device) the failure can be found first, at the cost of one more read of the
// ciphertext: every record but the last is only passed over by its header, and the last is
// decrypted. Decrypt then reads exactly the bytes looked over, and checks that the file did not
// change in between.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "base/result.hpp"
#include "cipher/block_codec.hpp"
#include "io/file_descriptor.hpp"
#include "io/file_range.hpp"
#include "stream/ciphertext_bounds.hpp"

namespace vandrel {

// What a look saw: the bytes looked over, and the file's status as the look began.
struct LookedOver {
  FileRange range;
  struct stat status;
};

// Whether the records of `file`, from where decrypt will read it, run exactly to its end, each
// one such as encrypt writes with the key (`bounds`), and the last of them decrypts to a fill
// block with `decryptor`: the error decrypt would end with otherwise (the unexpected-end error of
// a record cut off, a read error, the no-fill-block error), or none. A record that encrypt never
// writes ends the look at once: as the first record, with the not-a-ciphertext error; after
// others, with the unexpected-end error of a ciphertext cut short there. Ciphertexts whose last
// block happens to look like a fill block (about 1 in 255 wrong keys of the same size) pass, as
// they do in decrypt itself. None for an INPUT that has no size (a pipe, a character device, a file
// of procfs), which can be read only once. The descriptor's offset does not move.
Result<std::optional<LookedOver>> check_whole_ciphertext(const FileDescriptor& file,
                                                         BlockDecryptor& decryptor,
                                                         const CiphertextBounds& bounds);

// The error of a file that changed since `looked` (its size, or its change or modification time),
// or none.
Result<void> expect_unchanged(const FileDescriptor& file, const LookedOver& looked);

}  // namespace vandrel
