// The decrypt command.
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
#include "commands/confine_hook.hpp"
#include "pipeline/pipeline_shape.hpp"

namespace vandrel {

// Decrypts the ciphertext file at `input` into `output` with the key file at `key_path`. The
// ciphertext ends cleanly where no byte of a further record follows, and is whole where its last
// block is a fill block. An existing OUTPUT that holds bytes keeps them unless the whole of a
// regular INPUT decrypts (see whole_ciphertext.hpp); from a pipe, until the key has been read and
// the first record read whole and decrypted; an INPUT with no record leaves it as it was. `shape`
// spreads the work over threads; the bytes written do not depend on it.
// `confine` is called once the three files are open, before the first byte of the key is read.
Result<void> decrypt_file(const std::string& input, const std::string& output,
                          const std::string& key_path,
                          const PipelineShape& shape = default_pipeline_shape(),
                          const ConfineHook& confine = {});

}  // namespace vandrel
