// The decrypt command.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vandrel {

// Decrypts the ciphertext file at `input` into `output` with the key file at `key`: each record
// gives one block, and the last block loses its fill. The ciphertext ends cleanly where no byte of
// a further record follows. A record cut off partway, or a read error, is returned as the error
// after the blocks of all complete records before it have been written whole.
Result<void> decrypt_file(const std::string& input, const std::string& output,
                          const std::string& key);

}  // namespace vandrel
