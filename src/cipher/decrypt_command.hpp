// The decrypt command.
#pragma once

#include <string>

#include "base/result.hpp"
#include "cipher/block_codec.hpp"
#include "record/byte_sink.hpp"
#include "record/byte_source.hpp"

namespace vandrel {

// Decrypts the ciphertext file at `input` into `output` with the key file at `key`: each record
// gives one block, and the last block loses its fill. The ciphertext ends cleanly where no byte of
// a further record follows. A record cut off partway, or a read error, is returned as the error
// after the blocks of all complete records before it have been written whole.
// The decrypt loop, from ciphertext records to plaintext, as decrypt_file runs it between its
// files: blocks are written one record behind, and the last loses its fill. Flushes `plaintext`.
Result<void> decrypt_stream(ByteSource& ciphertext, ByteSink& plaintext, BlockDecryptor& decryptor);

Result<void> decrypt_file(const std::string& input, const std::string& output,
                          const std::string& key);

}  // namespace vandrel
