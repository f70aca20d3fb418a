/*
 * Words the parser's usage errors as StyledText. Each message starts with opening(), adds its own
 * sentence with the offending word highlighted, and closes with a usage section and a pointer to
 * --help, for which all but the help-topic error use finish(). Words from the command line pass
 * through utf8_lossy before they are shown, because they arrive as raw bytes.
 */
#include "cli/usage_errors.hpp"

#include <optional>

#include "cli/similarity.hpp"
#include "cli/utf8.hpp"

namespace vandrel {
namespace {

StyledText opening() {
  StyledText message;
  // The space is left as an open plain piece, so the sentence that follows joins it and coloured
  // output has no reset between them.
  message.piece(Style::Error, "error:").plain(" ");
  return message;
}

// The pieces every usage error ends with: the usage section, then how to get help.
UsageError finish(StyledText message, const std::string& usage) {
  message.plain("\n\nUSAGE:\n    " + usage);
  message.plain("\n\nFor more information try ").piece(Style::Good, "--help").plain("\n");
  return UsageError{std::move(message)};
}

// Shared by stray words and undefined flags; a suggested flag adds the "Did you mean" line and is
// also appended to the usage line.
UsageError found_argument(std::string_view raw, const std::string& usage,
                          std::optional<std::string_view> suggested_flag) {
  const std::string word = utf8_lossy(raw);
  StyledText message = opening();
  message.plain("Found argument '")
      .piece(Style::Warning, word)
      .plain("' which wasn't expected, or isn't valid in this context");
  std::string shown_usage = usage;
  if (suggested_flag) {
    const std::string flag = "--" + std::string(*suggested_flag);
    message.plain("\n\n\tDid you mean '").piece(Style::Good, flag).plain("'?");
    shown_usage += " " + flag;
  }
  // "PATTERN" is the word this message has always used for a positional value, whatever the
  // command's arguments are called: part of the fixed output that scripts match on.
  message.plain("\n\nIf you tried to supply `" + word + "` as a PATTERN use `-- " + word + "`");
  return finish(std::move(message), shown_usage);
}

}  // namespace

// The word is quoted as given, so for a short flag the caller passes the dash too, as in "-x".
UsageError unexpected_word(std::string_view word, const std::string& usage) {
  return found_argument(word, usage, std::nullopt);
}

UsageError undefined_long_flag(std::string_view word, const ApplicationSpec& app,
                               const CommandSpec* command, const ProgramName& program) {
  std::vector<std::string_view> names;
  names.reserve(BUILT_IN_FLAGS.size());
  for (const FlagSpec& flag : BUILT_IN_FLAGS) names.push_back(flag.long_name);
  // The leading "--" is cut off because the defined names are stored without it; left in, it would
  // lower the scores and spoil the prefix bonus.
  const std::vector<std::string_view> similar = similar_candidates(word.substr(2), names);
  if (similar.empty()) return found_argument(word, usage_line(app, command, program), std::nullopt);
  // With a suggestion, the usage shows the command's name and required arguments, no
  // [SUBCOMMAND], and the suggested flag.
  const std::string usage =
      command == nullptr ? display_name(app, program) : usage_line(app, command, program);
  // The list runs from least to most similar, so the last entry is the best match; on a tie it is
  // the flag defined later.
  return found_argument(word, usage, similar.back());
}

// Expects at least one similar name, which the parser checks before calling; an empty list would
// leave the question without a name.
UsageError unrecognized_subcommand(std::string_view word,
                                   const std::vector<std::string_view>& similar,
                                   const ApplicationSpec& app, const ProgramName& program) {
  const std::string shown = utf8_lossy(word);
  std::string suggestions;
  // For "ecrypt" the list is decrypt, encrypt and the text becomes 'decrypt' or 'encrypt'. Quotes
  // and " or " belong to the same green piece as the names.
  for (const std::string_view name : similar) {
    if (!suggestions.empty()) suggestions += " or ";
    suggestions += "'" + std::string(name) + "'";
  }
  StyledText message = opening();
  message.plain("The subcommand '")
      .piece(Style::Warning, shown)
      .plain("' wasn't recognized\n\n\tDid you mean ")
      .piece(Style::Good, suggestions)
      // An empty piece of its own: with colour it is a pair of resets before the "?", part of the
      // fixed output that scripts match on.
      .piece(Style::Plain, "")
      .plain("?\n\nIf you believe you received this message in error, try re-running with '" +
             display_name(app, program) + " ")
      .piece(Style::Good, "--")
      .plain(" " + shown + "'");
  return finish(std::move(message), usage_line(app, nullptr, program));
}

UsageError unrecognized_help_topic(std::string_view name, const ApplicationSpec& app,
                                   const ProgramName& program) {
  // Builds its own ending instead of calling finish(): here the "USAGE:" heading is highlighted
  // and the usage line is indented by a tab, not four spaces.
  StyledText message = opening();
  message.plain("The subcommand '")
      .piece(Style::Warning, utf8_lossy(name))
      .plain("' wasn't recognized\n\n")
      .piece(Style::Warning, "USAGE:")
      .plain("\n\t" + display_name(app, program) + " help <subcommands>...");
  message.plain("\n\nFor more information try ").piece(Style::Good, "--help").plain("\n");
  return UsageError{std::move(message)};
}

UsageError missing_arguments(const ApplicationSpec& app, const CommandSpec& command,
                             std::size_t first_missing, const ProgramName& program) {
  StyledText message = opening();
  message.plain("The following required arguments were not provided:");
  // Values fill the arguments from the left, so the number given is also the index of the first
  // missing one. With two of three values, just the last argument is listed.
  for (std::size_t i = first_missing; i < command.arguments.size(); ++i) {
    message.plain("\n    ").piece(Style::Good, "<" + std::string(command.arguments[i].name) + ">");
  }
  return finish(std::move(message), usage_line(app, &command, program));
}

// The position must be a valid index into the command's arguments. The parser ensures this by
// calling only after the number of values has been found to match.
UsageError empty_argument(const ApplicationSpec& app, const CommandSpec& command,
                          std::size_t position, const ProgramName& program) {
  StyledText message = opening();
  message.plain("The argument '")
      .piece(Style::Warning, "<" + std::string(command.arguments[position].name) + ">")
      .plain("' requires a value but none was supplied");
  return finish(std::move(message), usage_line(app, &command, program));
}

}  // namespace vandrel
