// The kernel's small text files (procfs, sysfs), read whole, and the device numbers sysfs writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace vandrel {

// The text of the file at `path`, at most `limit` bytes of it (far more than any sysfs file by
// default); none where it cannot be read.
std::optional<std::string> read_kernel_text(const std::string& path,
                                            std::size_t limit = std::size_t{64} << 10);

// "8:1\n", as sysfs gives a device number.
std::optional<dev_t> device_number(const std::string& text);

}  // namespace vandrel
