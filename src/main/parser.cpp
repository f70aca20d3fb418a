/*
 * Turns the raw argument words into one outcome: text to print, a usage error, or a subcommand
 * with its values. parse_command_line reads from the left until a word decides, then hands the
 * words after it to help_command or parse_subcommand; flags met at either level go to
 * flag_outcome. Nothing is written here: errors are built as styled text and returned, so the
 * caller picks the stream and the colours. Throughout, a null command stands for the application
 * itself.
 */
#include "main/parser.hpp"

#include <string_view>

#include "main/help_text.hpp"
#include "main/similarity.hpp"
#include "main/utf8.hpp"

namespace vandrel {
namespace {

using Words = std::span<const std::string>;

// A bare "--" is neither a long flag nor a cluster of short ones, and a lone "-" is an ordinary
// word, so it can be a value.
bool is_long_flag(std::string_view word) { return word.size() > 2 && word.starts_with("--"); }
bool is_short_flags(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-';
}

// The pieces every usage error ends with: the usage section, then how to get help.
UsageError finish(StyledText message, const std::string& usage) {
  message.plain("\n\nUSAGE:\n    " + usage);
  message.plain("\n\nFor more information try ").piece(Style::Good, "--help").plain("\n");
  return UsageError{std::move(message)};
}

StyledText opening() {
  StyledText message;
  message.piece(Style::Error, "error:").plain(" ");
  return message;
}

// A word that nothing expects, or a flag that is not defined (with the most similar defined flag,
// if any, as a suggestion).
UsageError unexpected_word(std::string_view raw, const std::string& usage,
                           std::optional<std::string_view> suggested_flag = std::nullopt) {
  // The word may hold any bytes, so only this readable copy goes into the message.
  const std::string word = utf8_lossy(raw);
  StyledText message = opening();
  message.plain("Found argument '")
      .piece(Style::Warning, word)
      .plain("' which wasn't expected, or isn't valid in this context");
  // A copy, because a suggestion is added to its end: for `help` the usage line closes with "
  // --help".
  std::string shown_usage = usage;
  if (suggested_flag) {
    const std::string flag = "--" + std::string(*suggested_flag);
    message.plain("\n\n\tDid you mean '").piece(Style::Good, flag).plain("'?");
    shown_usage += " " + flag;
  }
  message.plain("\n\nIf you tried to supply `" + word + "` as a PATTERN use `-- " + word + "`");
  return finish(std::move(message), shown_usage);
}

// Usage for a suggested flag: the command's name and required arguments, no [SUBCOMMAND].
std::string usage_without_subcommand(const ApplicationSpec& app, const CommandSpec* command,
                                     const ProgramName& program) {
  return command == nullptr ? display_name(app, program) : usage_line(app, command, program);
}

UsageError undefined_long_flag(std::string_view word, const ApplicationSpec& app,
                               const CommandSpec* command, const ProgramName& program) {
  constexpr std::string_view FLAG_NAMES[] = {"help", "version"};
  // The defined names carry no dashes, so the word's two are cut; is_long_flag has made sure that
  // something is left.
  const std::vector<std::string_view> similar = similar_candidates(word.substr(2), FLAG_NAMES);
  if (similar.empty()) return unexpected_word(word, usage_line(app, command, program));
  return unexpected_word(word, usage_without_subcommand(app, command, program), similar.back());
}

// The outcome of a flag word: help or version of `command`, or an undefined flag. In a cluster of
// short flags ("-hV") the first letter decides, since every flag ends the parse.
ParseOutcome flag_outcome(std::string_view word, const ApplicationSpec& app,
                          const CommandSpec* command, const ProgramName& program) {
  if (is_long_flag(word)) {
    // The whole word must match: "--help=x" is an undefined flag.
    if (word == "--help") return PrintRequest{help_text(app, command, program)};
    if (word == "--version") return PrintRequest{version_text(app, command, program)};
    return undefined_long_flag(word, app, command, program);
  }
  // Decoded, not taken as a byte, so that a letter of several bytes is reported whole. "-xh" fails
  // and names only "-x".
  const char32_t letter = decode_utf8_lossy(word.substr(1)).front();
  if (letter == U'h') return PrintRequest{help_text(app, command, program)};
  if (letter == U'V') return PrintRequest{version_text(app, command, program)};
  return unexpected_word("-" + encode_utf8(std::u32string(1, letter)),
                         usage_line(app, command, program));
}

// The pointer leads into `app` and is good only while `app` lives. The built-in `help` is not in
// this list, so callers test for it themselves.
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
  // Flags have no meaning here: `help --help` fails as an unrecognized subcommand. With `help X
  // Y`, X is found and clears has_subcommands, so Y fails even if it names a subcommand.
  for (const std::string& name : names) {
    const CommandSpec* found = has_subcommands ? find_subcommand(app, name) : nullptr;
    const bool is_help = has_subcommands && name == HELP_COMMAND_NAME;
    if (found == nullptr && !is_help) {
      // Not built with finish, whose usage section is unstyled and laid out differently.
      StyledText message = opening();
      message.plain("The subcommand '")
          .piece(Style::Warning, utf8_lossy(name))
          .plain("' wasn't recognized\n\n")
          .piece(Style::Warning, "USAGE:")
          .plain("\n\t" + display_name(app, program) + " help <subcommands>...");
      message.plain("\n\nFor more information try ").piece(Style::Good, "--help").plain("\n");
      return UsageError{std::move(message)};
    }
    // Null after `help help`, which therefore prints the application's help.
    command = found;
    has_subcommands = false;
  }
  return PrintRequest{help_text(app, command, program)};
}

UsageError unrecognized_subcommand(std::string_view raw,
                                   const std::vector<std::string_view>& similar,
                                   const ApplicationSpec& app, const ProgramName& program) {
  const std::string word = utf8_lossy(raw);
  std::string suggestions;
  for (const std::string_view name : similar) {
    // Two candidates a and b read "'a' or 'b'".
    if (!suggestions.empty()) suggestions += " or ";
    suggestions += "'" + std::string(name) + "'";
  }
  StyledText message = opening();
  message.plain("The subcommand '")
      .piece(Style::Warning, word)
      .plain("' wasn't recognized\n\n\tDid you mean ")
      .piece(Style::Good, suggestions)
      .piece(Style::Plain, "")
      .plain("?\n\nIf you believe you received this message in error, try re-running with '" +
             display_name(app, program) + " ")
      .piece(Style::Good, "--")
      .plain(" " + word + "'");
  return finish(std::move(message), usage_line(app, nullptr, program));
}

ParseOutcome parse_subcommand(const ApplicationSpec& app, const CommandSpec& command, Words words,
                              const ProgramName& program) {
  std::vector<std::string> values;
  bool only_values = false;
  for (const std::string& word : words) {
    // Only the first "--" is dropped; a second one is taken as a value.
    if (!only_values && word == "--") {
      only_values = true;
      continue;
    }
    if (!only_values && (is_long_flag(word) || is_short_flags(word))) {
      // Returns before the count is checked, so a flag gives help even while required values are
      // absent.
      return flag_outcome(word, app, &command, program);
    }
    // Tested before the push, so there are never more values than arguments, and the indexing
    // below stays in range.
    if (values.size() == command.arguments.size()) {
      return unexpected_word(word, usage_line(app, &command, program));
    }
    values.push_back(word);
  }

  if (values.size() < command.arguments.size()) {
    StyledText message = opening();
    message.plain("The following required arguments were not provided:");
    // Values fill positions in order, so the absent ones are the tail: one value for three
    // arguments lists the second and third.
    for (std::size_t i = values.size(); i < command.arguments.size(); ++i) {
      message.plain("\n    ").piece(Style::Good,
                                    "<" + std::string(command.arguments[i].name) + ">");
    }
    return finish(std::move(message), usage_line(app, &command, program));
  }
  // Both counts are equal here. An empty word was counted as given, so it is caught only now, and
  // the first one is reported.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].empty()) continue;
    StyledText message = opening();
    message.plain("The argument '")
        .piece(Style::Warning, "<" + std::string(command.arguments[i].name) + ">")
        .plain("' requires a value but none was supplied");
    return finish(std::move(message), usage_line(app, &command, program));
  }
  // The name is copied, so the result outlives the definition. Dispatch relies on there being one
  // value for each argument.
  return ParsedCommand{std::string(command.name), std::move(values)};
}

}  // namespace

ParseOutcome parse_command_line(const ApplicationSpec& app, Words arguments) {
  const ProgramName program =
      arguments.empty() ? std::nullopt : program_name_from(arguments.front());
  // An empty span has no first element to skip, hence the test.
  const Words words = arguments.empty() ? arguments : arguments.subspan(1);

  bool only_values = false;
  // Only a leading "--" leads to a second round; any other word returns.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!only_values && word == "--") {
      only_values = true;
      continue;
    }
    if (!only_values && (is_long_flag(word) || is_short_flags(word))) {
      return flag_outcome(word, app, nullptr, program);
    }
    // The application takes no values of its own: a word is a subcommand or a mistake.
    if (!only_values) {
      // Words after the subcommand start afresh there, with its own handling of "--".
      if (word == HELP_COMMAND_NAME) return help_command(app, words.subspan(i + 1), program);
      if (const CommandSpec* command = find_subcommand(app, word)) {
        return parse_subcommand(app, *command, words.subspan(i + 1), program);
      }
      std::vector<std::string_view> names;
      for (const CommandSpec& command : app.subcommands) names.push_back(command.name);
      // Added by hand so that a mistyped `help` can be suggested too.
      names.push_back(HELP_COMMAND_NAME);
      const std::vector<std::string_view> similar = similar_candidates(word, names);
      if (!similar.empty()) return unrecognized_subcommand(word, similar, app, program);
    }
    // Reached when nothing similar is found, and by any word after "--": `-- encrypt` is an error,
    // not the subcommand.
    return unexpected_word(word, usage_line(app, nullptr, program));
  }
  // No words, or just "--": the subcommand stays unset, which the caller must test before using
  // it.
  return ParsedCommand{};
}

}  // namespace vandrel
