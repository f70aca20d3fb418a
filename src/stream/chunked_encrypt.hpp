// The encrypt loop over chunks of blocks, for keys that the block kernel takes.
#pragma once

#include "base/result.hpp"
#include "cipher/block_codec.hpp"
#include "pipeline/chunked_run.hpp"
#include "random/random_state.hpp"
#include "record/record_writer.hpp"
#include "stream/plaintext_blocks.hpp"

namespace vandrel {

// Encrypts every block of `blocks`, the fill block last, into `ciphertext`, and finishes it, a
// chunk at a time on worker threads (EncryptStages; see chunked_run.hpp):
//   runs for a key the kernel takes; the draws are made from `random` on this thread in block
//     order, exactly as block by block, so the bytes are those of the record-by-record loop;
//   leaves on error: a read error after the records of every block before it have been written;
//     a write error at once;
//   NotStarted where not even a first chunk's memory can be had: nothing was read or drawn, and
//     the caller goes record by record.
Result<ChunkedRun> encrypt_chunked(PlaintextBlocks& blocks, RandomState& random,
                                   BlockEncryptor& encryptor, RecordWriter& ciphertext,
                                   const PipelineShape& shape);

}  // namespace vandrel
