// The command-line definition: the application, its subcommands and their positional arguments,
// with every text that help and usage errors show. The parser and the help texts are rendered from
// this data.
#pragma once

#include <string_view>
#include <vector>

namespace vandrel {

struct ArgumentSpec {
  std::string_view name;  // shown as <NAME>
  std::string_view help;
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::vector<ArgumentSpec> arguments;  // all positional and required, in position order
};

struct ApplicationSpec {
  std::string_view name;
  std::string_view version;
  std::string_view about;
  std::vector<CommandSpec> subcommands;  // in the order they were defined
};

// The flags and the subcommand that every definition gets without declaring them.
inline constexpr std::string_view HELP_FLAG_HELP = "Prints help information";
inline constexpr std::string_view VERSION_FLAG_HELP = "Prints version information";
inline constexpr std::string_view HELP_COMMAND_NAME = "help";
inline constexpr std::string_view HELP_COMMAND_ABOUT =
    "Prints this message or the help of the given subcommand(s)";

ApplicationSpec command_line_definition();

}  // namespace vandrel
