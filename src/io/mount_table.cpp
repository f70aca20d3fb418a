/*
 * Parses mountinfo's text into entries and finds the one a file lies on by asking statx for the
 * file's mount ID. The pointers handed out point into the table, so they last no longer than it
 * does. Options are stored still escaped and taken apart on request: split_options splits at
 * commas before it unescapes, option_values picks values by name, and layer_directories splits
 * those at colons. That order keeps an escaped comma inside its value.
 */
#include "io/mount_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <sstream>

#include "io/kernel_text.hpp"

namespace vandrel {
namespace {

// Far more than any mount table.
constexpr std::size_t MOST_TABLE_BYTES = std::size_t{4} << 20;

std::optional<std::uint64_t> mount_id(int directory, const char* path, int flags) {
  struct statx info {};
  // statx can succeed without filling in the mount ID, as on older kernels, so the mask has to be
  // checked too.
  if (::statx(directory, path, flags, STATX_MNT_ID, &info) != 0 ||
      (info.stx_mask & STATX_MNT_ID) == 0) {
    return std::nullopt;
  }
  return info.stx_mnt_id;
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
std::optional<MountEntry> parsed_line(const std::string& line) {
  std::istringstream fields(line);
  std::string id, parent, numbers, root, mount_point;
  // Splitting at white space works because a space inside a name is written as \040.
  if (!(fields >> id >> parent >> numbers >> root >> mount_point)) return std::nullopt;
  MountEntry entry;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), entry.id);
  if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
  std::string field;
  // Drops the per-mount options and any number of optional fields, here "rw,noatime" and
  // "master:1". Without a "-" the stream runs out and the next extraction fails, so the line is
  // refused.
  while (fields >> field && field != "-") {
  }
  std::string source, options;
  if (!(fields >> entry.type >> source >> options)) return std::nullopt;
  entry.root = unescaped(root);
  entry.mount_point = unescaped(mount_point);
  entry.source = unescaped(source);
  entry.options = options;  // unescaped option by option: an escaped comma is no separator
  return entry;
}

// The options split at their commas, each unescaped.
std::vector<std::string> split_options(std::string_view options) {
  std::vector<std::string> split;
  std::size_t start = 0;
  while (start <= options.size()) {
    // Without a further comma find gives npos, which min turns into the end of the text.
    const std::size_t comma = std::min(options.find(',', start), options.size());
    split.push_back(unescaped(options.substr(start, comma - start)));
    start = comma + 1;
  }
  return split;
}

// lowerdir's value: directories split at ':', "\:" a colon of a name, "::" (data-only layers of
// newer kernels) as a plain separator.
void add_layers(std::string_view value, std::vector<std::string>& layers) {
  std::string layer;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      // The character after a backslash is taken as it is, so "/a\:b::/data" gives "/a:b" and
      // "/data".
      layer.push_back(value[++i]);
    } else if (value[i] == ':') {
      if (!layer.empty()) layers.push_back(layer);
      layer.clear();
    } else {
      layer.push_back(value[i]);
    }
  }
  if (!layer.empty()) layers.push_back(layer);
}

}  // namespace

MountTable MountTable::of_this_process() {
  const std::optional<std::string> text =
      read_kernel_text("/proc/self/mountinfo", MOST_TABLE_BYTES);
  return text ? parsed(*text) : MountTable();
}

MountTable MountTable::parsed(std::string_view text) {
  MountTable table;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    if (std::optional<MountEntry> entry = parsed_line(line)) {
      table.mounts_.push_back(std::move(*entry));
    }
  }
  return table;
}

const MountEntry* MountTable::mount_of(int fd) const {
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself.
  const std::optional<std::uint64_t> id = mount_id(fd, "", AT_EMPTY_PATH);
  return id ? with_id(*id) : nullptr;
}

const MountEntry* MountTable::mount_of(const std::string& path) const {
  // Without flags a symbolic link is followed, so the answer is the mount of the file it leads to.
  const std::optional<std::uint64_t> id = mount_id(AT_FDCWD, path.c_str(), 0);
  return id ? with_id(*id) : nullptr;
}

const MountEntry* MountTable::with_id(std::uint64_t id) const {
  const auto found =
      std::ranges::find_if(mounts_, [&](const MountEntry& entry) { return entry.id == id; });
  // Null also for a mount made after the table was read.
  return found == mounts_.end() ? nullptr : &*found;
}

std::string unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
        // Three octal digits make one byte: \054 is 0 * 64 + 5 * 8 + 4 = 44, a comma.
        text.push_back(
            static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    // A backslash without three octal digits stays, so "\:" reaches add_layers whole.
    text.push_back(field[i]);
  }
  return text;
}

std::vector<std::string> option_values(std::string_view options, std::string_view name) {
  std::vector<std::string> values;
  for (const std::string& option : split_options(options)) {
    // The first '=' ends the name; a value may hold more of them.
    const std::size_t equals = option.find('=');
    if (equals == std::string::npos) continue;
    std::string_view key = std::string_view(option).substr(0, equals);
    if (!key.empty() && key.back() == '+') key.remove_suffix(1);
    if (key == name) values.push_back(option.substr(equals + 1));
  }
  return values;
}

std::vector<std::string> layer_directories(std::string_view options) {
  std::vector<std::string> layers;
  // This order, not that of the options, decides the order of the layers.
  for (const char* name : {"upperdir", "lowerdir", "datadir"}) {
    for (const std::string& value : option_values(options, name)) add_layers(value, layers);
  }
  return layers;
}

}  // namespace vandrel
