#include "cli/parser.hpp"

#include <string_view>

#include "cli/help_text.hpp"
#include "cli/similarity.hpp"
#include "cli/usage_errors.hpp"
#include "cli/utf8.hpp"

namespace vandrel {
namespace {

using Words = std::span<const std::string>;

bool is_long_flag(std::string_view word) { return word.size() > 2 && word.starts_with("--"); }
bool is_short_flags(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-';
}

ParseOutcome flag_action(FlagAction action, const ApplicationSpec& app, const CommandSpec* command,
                         const ProgramName& program) {
  if (action == FlagAction::PrintHelp) return PrintRequest{help_text(app, command, program)};
  return PrintRequest{version_text(app, command, program)};
}

// The outcome of a flag word after `command` (null at the application's level): help, a version
// line, or an undefined flag. In a cluster of short flags ("-hV") the first letter decides, since
// every flag ends the parse.
ParseOutcome flag_outcome(std::string_view word, const ApplicationSpec& app,
                          const CommandSpec* command, const ProgramName& program) {
  if (is_long_flag(word)) {
    for (const FlagSpec& flag : BUILT_IN_FLAGS) {
      if (word.substr(2) == flag.long_name) return flag_action(flag.action, app, command, program);
    }
    return undefined_long_flag(word, app, command, program);
  }
  const char32_t letter = decode_utf8_lossy(word.substr(1)).front();
  for (const FlagSpec& flag : BUILT_IN_FLAGS) {
    if (letter == flag.short_name) return flag_action(flag.action, app, command, program);
  }
  return unexpected_word("-" + encode_utf8(std::u32string(1, letter)),
                         usage_line(app, command, program));
}

// The walk that both levels share. The first "--" is dropped and turns every later word into a
// value; before it, a flag word ends the parse with the flag's outcome. Every other word goes to
// `take`, with its index and whether a "--" came before it; `take` returns the outcome that ends
// the parse, or nothing to go on. Returns nothing when the words run out.
template <typename Take>
std::optional<ParseOutcome> walk(Words words, const ApplicationSpec& app,
                                 const CommandSpec* command, const ProgramName& program,
                                 Take take) {
  bool only_values = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!only_values && word == "--") {
      only_values = true;
    } else if (!only_values && (is_long_flag(word) || is_short_flags(word))) {
      return flag_outcome(word, app, command, program);
    } else if (std::optional<ParseOutcome> outcome = take(i, word, only_values)) {
      return outcome;
    }
  }
  return std::nullopt;
}

const CommandSpec* find_subcommand(const ApplicationSpec& app, std::string_view name) {
  for (const CommandSpec& subcommand : app.subcommands) {
    if (subcommand.name == name) return &subcommand;
  }
  return nullptr;
}

// `help`, `help X`, `help help`; any further name is looked up as a subcommand of X, and no
// subcommand has any.
ParseOutcome help_command(const ApplicationSpec& app, Words names, const ProgramName& program) {
  const CommandSpec* command = nullptr;
  bool has_subcommands = true;  // the application's level
  for (const std::string& name : names) {
    const CommandSpec* found = has_subcommands ? find_subcommand(app, name) : nullptr;
    const bool is_help = has_subcommands && name == HELP_COMMAND_NAME;
    if (found == nullptr && !is_help) return unrecognized_help_topic(name, app, program);
    command = found;
    has_subcommands = false;
  }
  return PrintRequest{help_text(app, command, program)};
}

ParseOutcome parse_subcommand(const ApplicationSpec& app, const CommandSpec& command, Words words,
                              const ProgramName& program) {
  std::vector<std::string> values;
  std::optional<ParseOutcome> ended =
      walk(words, app, &command, program,
           [&](std::size_t, const std::string& word, bool) -> std::optional<ParseOutcome> {
             if (values.size() == command.arguments.size()) {
               return unexpected_word(word, usage_line(app, &command, program));
             }
             values.push_back(word);
             return std::nullopt;
           });
  if (ended) return *std::move(ended);

  if (values.size() < command.arguments.size()) {
    return missing_arguments(app, command, values.size(), program);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].empty()) return empty_argument(app, command, i, program);
  }
  return ParsedCommand{std::string(command.name), std::move(values)};
}

}  // namespace

ParseOutcome parse_command_line(const ApplicationSpec& app, Words arguments) {
  const ProgramName program =
      arguments.empty() ? std::nullopt : program_name_from(arguments.front());
  const Words words = arguments.empty() ? arguments : arguments.subspan(1);

  // The application takes no values of its own: a word is a subcommand or a mistake.
  std::optional<ParseOutcome> ended =
      walk(words, app, nullptr, program,
           [&](std::size_t i, const std::string& word, bool only_values) -> ParseOutcome {
             if (!only_values) {
               if (word == HELP_COMMAND_NAME)
                 return help_command(app, words.subspan(i + 1), program);
               if (const CommandSpec* command = find_subcommand(app, word)) {
                 return parse_subcommand(app, *command, words.subspan(i + 1), program);
               }
               std::vector<std::string_view> names;
               for (const CommandSpec& command : app.subcommands) names.push_back(command.name);
               names.push_back(HELP_COMMAND_NAME);
               const std::vector<std::string_view> similar = similar_candidates(word, names);
               if (!similar.empty()) return unrecognized_subcommand(word, similar, app, program);
             }
             return unexpected_word(word, usage_line(app, nullptr, program));
           });
  if (ended) return *std::move(ended);
  return ParsedCommand{};
}

}  // namespace vandrel
