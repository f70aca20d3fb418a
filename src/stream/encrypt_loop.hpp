// The encrypt loops: from plaintext blocks to a ciphertext's records, block by block on the
// command's thread, or in chunks on every processor; the bytes written are the same.
#pragma once

#include "base/result.hpp"
#include "cipher/block_codec.hpp"
#include "pipeline/pipeline_shape.hpp"
#include "random/random_state.hpp"
#include "record/record_writer.hpp"
#include "stream/plaintext_blocks.hpp"

namespace vandrel {

// Block by block, each record written as it is made, the fill block's last; then finishes the
// ciphertext. The plaintext is read a few blocks at a time; a read error is returned after the
// records of every block read before it were written.
Result<void> encrypt_serial(PlaintextBlocks& blocks, RandomState& random, BlockEncryptor& encryptor,
                            RecordWriter& ciphertext);

// What encrypt_serial does, the same bytes whatever the threads:
//   runs in chunks (encrypt_chunked) when `shape` has more than one thread and the kernel takes
//     the key; the first shape.serial_bytes of records then on this thread alone;
//   falls back to record by record (encrypt_serial) with one thread, for keys outside the kernel
//     (hand-made ones, which keep every diagnostic as it is), and where not even a first chunk's
//     memory can be had;
//   leaves on error as encrypt_serial does: a read error after the records of every block before
//     it, a write error at once.
Result<void> encrypt_loop(PlaintextBlocks& blocks, RandomState& random, BlockEncryptor& encryptor,
                          RecordWriter& ciphertext, const PipelineShape& shape);

}  // namespace vandrel
