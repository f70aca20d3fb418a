// The decrypt loops: from a ciphertext's records to the plaintext, block by block on the
// command's thread, or in chunks on every processor; the bytes written are the same.
#pragma once

#include <optional>

#include "base/result.hpp"
#include "cipher/block_codec.hpp"
#include "io/byte_sink.hpp"
#include "io/byte_source.hpp"
#include "pipeline/pipeline_shape.hpp"
#include "stream/ciphertext_bounds.hpp"

namespace vandrel {

// What decrypt_one_record found: the record's block; nothing, where the ciphertext is empty; or,
// where bounds were given, a record that encrypt never writes with the key (its header or its
// value shows it), not decrypted.
struct OneRecord {
  std::optional<Block> block;
  bool possible = true;
};

// The first record of a ciphertext, decrypted; an error where it cannot be read whole.
Result<OneRecord> decrypt_one_record(ByteSource& ciphertext, BlockDecryptor& decryptor,
                                     const CiphertextBounds* bounds = nullptr);

// The loop record by record, after `pending`, the block of the records already taken. Blocks are
// written one record behind, and the last loses its fill. A record cut off partway, or a read
// error, is returned as the error after the blocks of all complete records before it have been
// written whole; so is the no-fill-block error where the last block has no fill marker or there
// is no block at all. Flushes `plaintext`.
Result<void> decrypt_serial(ByteSource& ciphertext, ByteSink& plaintext, BlockDecryptor& decryptor,
                            std::optional<Block> pending = {});

// The rest of a ciphertext after `pending`, the same bytes and errors as decrypt_serial:
//   runs in chunks (decrypt_chunked) when `shape` has more than one thread and the residue kernel
//     takes the key; the first shape.serial_bytes of records then on this thread alone;
//   falls back to record by record (decrypt_serial) with one thread, for keys outside the kernel
//     (hand-made ones, which keep every diagnostic as it is), and where not even a first chunk's
//     memory can be had;
//   leaves on error as decrypt_serial does: a cut record or a read error after every block
//     before it has been written whole, a write error at once.
// `by_position`: the ciphertext's reads never block for long (see decrypt_chunked).
Result<void> decrypt_loop(ByteSource& ciphertext, ByteSink& plaintext, BlockDecryptor& decryptor,
                          std::optional<Block> pending, const PipelineShape& shape,
                          bool by_position = false);

}  // namespace vandrel
