#include "commands/genkey_command.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "io/buffered_file.hpp"
#include "io/disk_room.hpp"
#include "io/memory_stream.hpp"
#include "io/standard_streams.hpp"
#include "key/key_generation.hpp"

namespace vandrel {
namespace {

// Reduces the permission bits of an existing key file to KEY_FILE_MODE less the umask; a new file
// already has them. Devices and other special files are left alone.
Result<void> restrict_permissions(const FileDescriptor& file) {
  Result<struct stat> info = file.status();
  if (!info.ok()) return info.error();
  if (!S_ISREG(info.value().st_mode)) return {};
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const mode_t wanted = KEY_FILE_MODE & ~mask;
  if ((info.value().st_mode & 07777) == wanted) return {};
  if (::fchmod(file.get(), wanted) != 0) return IoError::last_os_error();
  return {};
}

// A key file this run made, removed again unless the whole key reached it: whatever ends the run
// first (a refused reservation, a write error, memory that runs out) passes through it. It is
// removed only while `path` still names the file that was made.
class NewKeyFile {
 public:
  NewKeyFile() = default;
  NewKeyFile(std::string path, const struct stat& made)
      : path_(std::move(path)), made_(std::in_place, made.st_dev, made.st_ino) {}
  ~NewKeyFile() { take_back(); }
  NewKeyFile(NewKeyFile&& other) noexcept
      : path_(std::move(other.path_)), made_(std::exchange(other.made_, std::nullopt)) {}
  NewKeyFile& operator=(NewKeyFile&&) = delete;
  NewKeyFile(const NewKeyFile&) = delete;
  NewKeyFile& operator=(const NewKeyFile&) = delete;

  void keep() { made_.reset(); }
  // Removes the file now (genkey confines itself last, after which nothing can be removed).
  void take_back() {
    struct stat named {};
    if (made_ && ::lstat(path_.c_str(), &named) == 0 && named.st_dev == made_->first &&
        named.st_ino == made_->second) {
      static_cast<void>(::unlink(path_.c_str()));
    }
    made_.reset();
  }

 private:
  std::string path_;
  std::optional<std::pair<dev_t, ino_t>> made_;
};

// Where genkey writes its key: PATH opened for writing, not yet emptied.
struct KeyFileTarget {
  FileDescriptor file;
  bool rewritten = false;  // a regular file of its own: cut to the new key's length once written
  NewKeyFile made;         // made by this run: removed again where the key cannot be written
};

// A file-size limit below a key's size would cut the key short (and an old key with it): the
// error a write would meet (EFBIG) before any file is touched.
Result<void> expect_key_fits_size_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
  if (limit.rlim_cur >= GENKEY_FILE_SIZE) return {};
  return IoError::from_os(EFBIG);
}

// Opens PATH for genkey and holds room for a key in it before the old key (if any) changes, so
// that a full disk fails the run with the old key as it was, and leaves no new file behind. A
// descriptor the process was given is written where it stands and never cut.
Result<KeyFileTarget> open_key_file_target(const std::string& path) {
  if (const std::optional<int> given = named_open_descriptor(path)) {
    Result<FileDescriptor> file = inherited_descriptor(*given);
    if (!file.ok()) return file.error();
    return KeyFileTarget{std::move(file).value(), false, {}};
  }
  if (Result<void> fits = expect_key_fits_size_limit(); !fits.ok()) return fits.error();
  bool created = true;
  Result<FileDescriptor> file = FileDescriptor::create_new_for_writing(path, KEY_FILE_MODE);
  if (!file.ok() && file.error().os_code() == EEXIST) {
    created = false;  // or a dangling symbolic link, whose target open_for_writing creates
    file = FileDescriptor::open_for_writing(path, KEY_FILE_MODE);
  }
  if (!file.ok()) return file.error();
  Result<struct stat> info = file.value().status();
  if (!info.ok()) return info.error();
  if (!S_ISREG(info.value().st_mode)) return KeyFileTarget{std::move(file).value(), false, {}};
  NewKeyFile made = created ? NewKeyFile(path, info.value()) : NewKeyFile();
  if (Result<bool> held = reserve_room(file.value(), GENKEY_FILE_SIZE); !held.ok()) {
    return held.error();
  }
  return KeyFileTarget{std::move(file).value(), true, std::move(made)};
}

// Writes the key text over what the file held and cuts the file to its length.
Result<void> write_key_text(BufferedWriter& sink, std::span<const std::uint8_t> text,
                            bool rewritten) {
  if (Result<void> written = sink.write_all(text); !written.ok()) return written;
  if (Result<void> flushed = sink.flush(); !flushed.ok()) return flushed;
  if (rewritten) return sink.file().cut_at(text.size());
  return {};
}

}  // namespace

Result<void> genkey_file(const std::string& path, const SeedSource& seeds,
                         const ConfineHook& confine) {
  // The seed and the whole key come first: when the seed cannot be had, no file has been touched.
  // genkey reads nothing from outside (the seed is the kernel's), so the key is made before PATH
  // is opened and confinement comes last: a new file whose key could not be written whole (a
  // file-size limit, a full disk, an I/O error) can then still be removed.
  Result<SeedBytes> seed = seeds();
  if (!seed.ok()) return seed.error();
  RandomState random(seed.value());
  MemorySink text;
  if (Result<Key> key = gen_key_file(text, random); !key.ok()) return key.error();

  Result<KeyFileTarget> target = open_key_file_target(path);
  if (!target.ok()) return target.error();
  KeyFileTarget& key_file = target.value();
  if (Result<void> restricted = restrict_permissions(key_file.file); !restricted.ok()) {
    return restricted;
  }
  // Written in one piece over the old key, into room that is already held.
  BufferedWriter sink(std::move(key_file.file));
  Result<void> written = write_key_text(sink, text.bytes(), key_file.rewritten);
  if (written.ok()) {
    key_file.made.keep();
  } else {
    key_file.made.take_back();
  }
  if (confine) {
    const std::array kept = {sink.file().get()};
    confine(kept);
  }
  return written;
}

}  // namespace vandrel
