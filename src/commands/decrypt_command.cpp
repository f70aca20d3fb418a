#include "commands/decrypt_command.hpp"

#include <optional>

#include "cipher/block_codec.hpp"
#include "cipher/fill.hpp"
#include "commands/command_files.hpp"
#include "io/buffered_file.hpp"
#include "stream/ciphertext_bounds.hpp"
#include "stream/decrypt_loop.hpp"
#include "stream/whole_ciphertext.hpp"

namespace vandrel {
namespace {

// Whether OUTPUT holds bytes that writing it would destroy: a regular file with content, or a
// block device (a disk always holds bytes, and a disk being restored is worth the look most).
Result<bool> holds_bytes(const FileDescriptor& output) {
  Result<struct stat> status = output.status();
  if (!status.ok()) return status.error();
  if (output.standing()) return false;
  const struct stat& found = status.value();
  return (S_ISREG(found.st_mode) && found.st_size > 0) || S_ISBLK(found.st_mode);
}

}  // namespace

Result<void> decrypt_file(const std::string& input, const std::string& output,
                          const std::string& key_path, const PipelineShape& shape,
                          const ConfineHook& confine) {
  Result<CommandStart> start = start_command(input, output, key_path, confine);
  if (!start.ok()) return start.error();
  BufferedReader& ciphertext = start.value().input;
  FileDescriptor& output_file = start.value().output;
  BlockDecryptor decryptor(start.value().key.primes);
  // An OUTPUT that holds a file keeps it unless the whole of an INPUT with a size decrypts: it is
  // looked over first (swapped arguments, a wrong key, a cut ciphertext), and then read no further
  // than the look went. From an INPUT without a size (a pipe), the first record must be one that
  // encrypt writes with this key, and decrypt, before OUTPUT loses its content.
  Result<bool> holds = holds_bytes(output_file);
  if (!holds.ok()) return holds.error();
  std::optional<CiphertextBounds> bounds;
  std::optional<LookedOver> looked;
  if (holds.value()) {
    bounds.emplace(start.value().key.modulus.get());
    Result<std::optional<LookedOver>> whole =
        check_whole_ciphertext(ciphertext.file(), decryptor, *bounds);
    if (!whole.ok()) return whole.error();
    looked = whole.value();
    if (looked) ciphertext.end_after(looked->range.length);
  }
  Result<OneRecord> first = decrypt_one_record(ciphertext, decryptor, bounds ? &*bounds : nullptr);
  if (!first.ok()) return first.error();
  if (!first.value().possible) return not_a_ciphertext_error();
  // No record at all: nothing was decrypted, so OUTPUT keeps what it holds.
  if (!first.value().block) return no_fill_block_error();
  // The last moment before OUTPUT changes: the file looked over is still as it was.
  if (looked) {
    if (Result<void> same = expect_unchanged(ciphertext.file(), *looked); !same.ok()) return same;
  }
  if (Result<void> emptied = output_file.empty_if_regular(); !emptied.ok()) return emptied;
  BufferedWriter plaintext(std::move(output_file));
  // A regular file's or a block device's reads never hold a thread for long: the workers may read
  // it by position, each the pieces it decrypts.
  Result<struct stat> input_status = ciphertext.file().status();
  const bool by_position = input_status.ok() && (S_ISREG(input_status.value().st_mode) ||
                                                 S_ISBLK(input_status.value().st_mode));
  Result<void> decrypted =
      decrypt_loop(ciphertext, plaintext, decryptor, first.value().block, shape, by_position);
  if (decrypted.ok()) start.value().created_output.keep();
  return decrypted;
}

}  // namespace vandrel
