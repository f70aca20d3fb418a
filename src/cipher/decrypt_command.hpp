// The decrypt command.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "cipher/block_codec.hpp"
#include "cipher/pipeline.hpp"
#include "record/byte_sink.hpp"
#include "record/byte_source.hpp"

namespace vandrel {

// The first record of a ciphertext, decrypted: none where the ciphertext is empty, an error where
// its first record cannot be read whole.
Result<std::optional<Block>> decrypt_first_block(ByteSource& ciphertext, BlockDecryptor& decryptor);

// The decrypt loop, from ciphertext records to plaintext, as decrypt_file runs it between its
// files, after `pending`, the block of the records already taken. Blocks are written one record
// behind, and the last loses its fill. A record cut off partway, or a read error, is returned as
// the error after the blocks of all complete records before it have been written whole; so is the
// no-fill-block error where the last block has no fill marker or there is no block at all.
// Flushes `plaintext`.
Result<void> decrypt_stream(ByteSource& ciphertext, ByteSink& plaintext, BlockDecryptor& decryptor,
                            std::optional<Block> pending = {});

// Decrypts the ciphertext file at `input` into `output` with the key file at `key_path`. The
// ciphertext ends cleanly where no byte of a further record follows, and is whole where its last
// block is a fill block. An existing OUTPUT keeps its content until the key has been read and the
// first record read whole and decrypted; an INPUT with no record leaves it as it was. `shape`
// spreads the work over threads; the bytes written do not depend on it.
// `confine` is called once the three files are open, before the first byte of the key is read.
Result<void> decrypt_file(const std::string& input, const std::string& output,
                          const std::string& key_path,
                          const PipelineShape& shape = default_pipeline_shape(),
                          const std::function<void()>& confine = {});

}  // namespace vandrel
