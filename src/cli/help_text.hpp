// Help, version and usage lines, rendered from the command-line definition. Help is laid out for
// 100 columns; every entry of this definition fits on one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"

namespace vandrel {

// Who the texts say is running: the final path component of argument 0, when there is one and it
// is valid UTF-8.
using ProgramName = std::optional<std::string>;

ProgramName program_name_from(std::string_view argument0);

// What usage lines start with for the application: the program name, or the application's name.
std::string display_name(const ApplicationSpec& app, const ProgramName& program);

// `command` is null for the application itself.
std::string usage_line(const ApplicationSpec& app, const CommandSpec* command,
                       const ProgramName& program);
std::string help_text(const ApplicationSpec& app, const CommandSpec* command,
                      const ProgramName& program);
std::string version_text(const ApplicationSpec& app, const CommandSpec* command,
                         const ProgramName& program);

}  // namespace vandrel
