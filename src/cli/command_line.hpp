// The command-line definition: the application, its subcommands and their positional arguments,
// with every text that help and usage errors show. The parser and the help texts are rendered from
// this data.
#pragma once

#include <array>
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

// The flags and the subcommand that every definition gets without declaring them. Both flags end
// the parse: they print help or the version of the command they follow.
enum class FlagAction { PrintHelp, PrintVersion };

struct FlagSpec {
  char32_t short_name;         // -h
  std::string_view long_name;  // --help
  std::string_view help;
  FlagAction action;
};

// In the order help lists them (by long name).
inline constexpr std::array<FlagSpec, 2> BUILT_IN_FLAGS = {{
    {U'h', "help", "Prints help information", FlagAction::PrintHelp},
    {U'V', "version", "Prints version information", FlagAction::PrintVersion},
}};

inline constexpr std::string_view HELP_COMMAND_NAME = "help";
inline constexpr std::string_view HELP_COMMAND_ABOUT =
    "Prints this message or the help of the given subcommand(s)";

ApplicationSpec command_line_definition();

}  // namespace vandrel
