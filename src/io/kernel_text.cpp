/*
 * Reads a small kernel file into a string and parses the "major:minor" text found in such files,
 * with an empty optional for failure in both.
 */
#include "io/kernel_text.hpp"

#include <sys/sysmacros.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "io/buffered_file.hpp"

namespace vandrel {

std::optional<std::string> read_kernel_text(const std::string& path, std::size_t limit) {
  Result<FileDescriptor> file = FileDescriptor::open_for_reading(path);
  if (!file.ok()) return std::nullopt;
  BufferedReader reader(std::move(file).value());
  Result<std::vector<std::uint8_t>> bytes = read_to_end(reader, limit);
  if (!bytes.ok()) return std::nullopt;
  return std::string(bytes.value().begin(), bytes.value().end());
}

std::optional<dev_t> device_number(const std::string& text) {
  unsigned major_number = 0;
  unsigned minor_number = 0;
  char colon = 0;
  std::istringstream in(text);
  // Text after the minor, such as the newline, is ignored; "8-1" is refused for its separator.
  if (!(in >> major_number >> colon >> minor_number) || colon != ':') return std::nullopt;
  return makedev(major_number, minor_number);
}

}  // namespace vandrel
