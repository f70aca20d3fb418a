// The command-line parser. It reads the words left to right against the definition and returns
// what the process should do: run a subcommand, print help or a version line, or report a usage
// error. It prints nothing itself.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/styled_text.hpp"

namespace vandrel {

// A command line that fits the definition.
struct ParsedCommand {
  std::optional<std::string> subcommand;  // none when no subcommand was given
  std::vector<std::string> values;        // the subcommand's arguments, in position order
};

// Help or a version line: written to standard output, exit status 0.
struct PrintRequest {
  std::string text;
};

// A command line that does not fit: written to standard error, exit status 2.
struct UsageError {
  StyledText message;
};

using ParseOutcome = std::variant<ParsedCommand, PrintRequest, UsageError>;

// `arguments` are all process arguments, argument 0 included, as raw bytes.
ParseOutcome parse_command_line(const ApplicationSpec& app, std::span<const std::string> arguments);

}  // namespace vandrel
