// The look over a ciphertext that decrypt takes before it writes over an OUTPUT that holds bytes.
//
// Swapped arguments (a disk image or a video given as INPUT, the ciphertext as OUTPUT), a wrong
// key and a ciphertext cut short all fail, but only once decrypt has come to the failing record,
// or to the end: by then an OUTPUT that held a file has lost it. Where INPUT is a regular file
// the failure can be found first, at the cost of one more read of the ciphertext: every record
// but the last is only passed over by its length field, and the last is decrypted.
#pragma once

#include "base/result.hpp"
#include "cipher/block_codec.hpp"
#include "io/file_descriptor.hpp"

namespace vandrel {

// Whether the records of `file`, from where decrypt will read it, run exactly to its end and the
// last of them decrypts to a fill block with `decryptor`: the error decrypt would end with
// otherwise (the unexpected-end error of a record cut off, a read error, the no-fill-block error),
// or none. Ciphertexts whose last block happens to look like a fill block (about 1 in 255 wrong
// keys) pass, as they do in decrypt itself; so does every INPUT that is no regular file with a
// size (a pipe, a device), which can be read only once. The descriptor's offset does not move.
Result<void> check_whole_ciphertext(const FileDescriptor& file, BlockDecryptor& decryptor);

}  // namespace vandrel
