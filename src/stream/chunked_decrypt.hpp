// The decrypt loop over chunks of records, for keys that the residue kernel takes.
#pragma once

#include <optional>
#include <span>

#include "base/big_int.hpp"
#include "base/result.hpp"
#include "cipher/block.hpp"
#include "cipher/block_codec.hpp"
#include "io/byte_sink.hpp"
#include "io/byte_source.hpp"
#include "pipeline/chunked_run.hpp"

namespace vandrel {

// What decrypt_serial does, with the records split on this thread, or read and split by the
// workers themselves, and decrypted a chunk at a time on worker threads (DecryptStages; see
// chunked_run.hpp):
//   runs for a key the residue kernel takes (the workers share its tables); blocks are written
//     one record behind `pending`, the last loses its fill, and `plaintext` is flushed;
//   leaves on error after every block before it has been written whole: a cut record, a read
//     error; a write error at once;
//   NotStarted where not even a first chunk's memory can be had: nothing was read, and the
//     caller goes record by record.
// With `by_position` (for a ciphertext whose reads never block for long: a regular file, a block
// device) and a source that gives its rest by position, each worker reads the pieces of
// ciphertext it decrypts (record_pieces.hpp).
Result<ChunkedRun> decrypt_chunked(ByteSource& ciphertext, ByteSink& plaintext,
                                   const BlockDecryptor& decryptor, std::optional<Block> pending,
                                   const PipelineShape& shape, bool by_position = false);

}  // namespace vandrel
