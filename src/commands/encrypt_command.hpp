// The encrypt command.
//
// Ciphertext file: one integer record per 8-byte block of the plaintext, in order, then the record
// of the fill block; nothing else (no header, no length, no checksum). A plaintext of n bytes gives
// floor(n / 8) + 1 records.
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
#include "commands/confine_hook.hpp"
#include "pipeline/pipeline_shape.hpp"
#include "random/seed.hpp"

namespace vandrel {

// Encrypts the file at `input` into `output` with the key file at `key_path`. A regular INPUT is
// encrypted up to the size the file system reports once the key has been read (an input that
// shrank since fails with the unexpected-end error); a regular INPUT that reports size 0, and any
// other INPUT (a pipe, a device), is read to its end. The random state is seeded from `seeds`
// after the key has been read. An existing OUTPUT keeps its content until the key, the size, the
// seed and the CRT basis have all been had; from then on the ciphertext file ends on a record
// boundary only when it is complete (see RecordWriter).
// `shape` spreads the work over threads; the bytes written do not depend on it. `confine` is
// called once the three files are open, before the first byte of the key is read.
Result<void> encrypt_file(const std::string& input, const std::string& output,
                          const std::string& key_path, const SeedSource& seeds = read_system_seed,
                          const PipelineShape& shape = default_pipeline_shape(),
                          const ConfineHook& confine = {});

}  // namespace vandrel
