// The usage errors of the parser, worded and styled. Each is a finished message: the parser
// decides which one applies, these say it. Their texts are fixed output that scripts match on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/help_text.hpp"
#include "cli/parser.hpp"

namespace vandrel {

// A word that nothing at its place expects: a value too many, or a flag of one letter that is not
// defined. `usage` is the usage line of the command it follows.
UsageError unexpected_word(std::string_view word, const std::string& usage);

// A long flag that is not defined, with the most similar defined flag as a suggestion if any.
// `command` is null at the application's level.
UsageError undefined_long_flag(std::string_view word, const ApplicationSpec& app,
                               const CommandSpec* command, const ProgramName& program);

// A word at the application's level that is close to the name of a subcommand.
UsageError unrecognized_subcommand(std::string_view word,
                                   const std::vector<std::string_view>& similar,
                                   const ApplicationSpec& app, const ProgramName& program);

// `help NAME` where NAME names no subcommand (at its level).
UsageError unrecognized_help_topic(std::string_view name, const ApplicationSpec& app,
                                   const ProgramName& program);

// The arguments of `command` from position `first_missing` on were not given.
UsageError missing_arguments(const ApplicationSpec& app, const CommandSpec& command,
                             std::size_t first_missing, const ProgramName& program);

// The argument at `position` was given as an empty word.
UsageError empty_argument(const ApplicationSpec& app, const CommandSpec& command,
                          std::size_t position, const ProgramName& program);

}  // namespace vandrel
