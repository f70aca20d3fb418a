/*
 * Runs parse_command_line against the real command-line definition, through a helper that puts
 * argument 0 in front of the words. One table expects a ParsedCommand and compares its fields; the
 * other expects a UsageError and compares just the start of its uncoloured text.
 */
#include "cli/parser.hpp"

#include <gtest/gtest.h>

#include "cli/help_text.hpp"

namespace vandrel {
namespace {

ParseOutcome parse(std::vector<std::string> words) {
  words.insert(words.begin(), "vandrel_cipher");
  return parse_command_line(command_line_definition(), words);
}

// An outcome that is not an error gives an empty string, so a parse that wrongly succeeds fails
// the prefix checks below.
std::string error_text(const ParseOutcome& outcome) {
  const auto* error = std::get_if<UsageError>(&outcome);
  return error == nullptr ? "" : error->message.render(false);
}

TEST(ParserTest, MatchesSubcommandsAndTheirValues) {
  const struct {
    std::vector<std::string> words;
    std::optional<std::string> subcommand;
    std::vector<std::string> values;
  } cases[] = {
      {{}, std::nullopt, {}},
      {{"genkey", "k"}, "genkey", {"k"}},
      {{"encrypt", "a", "b", "c"}, "encrypt", {"a", "b", "c"}},
      {{"decrypt", "-", "--", "-x", "--"}, "decrypt", {"-", "-x", "--"}},
      {{"genkey", "--", "--help"}, "genkey", {"--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.size());
    const ParseOutcome outcome = parse(c.words);
    const auto* parsed = std::get_if<ParsedCommand>(&outcome);
    ASSERT_NE(parsed, nullptr) << error_text(outcome);
    EXPECT_EQ(parsed->subcommand, c.subcommand);
    EXPECT_EQ(parsed->values, c.values);
  }
}

TEST(ParserTest, TheFirstFaultFromTheLeftIsReported) {
  const struct {
    std::vector<std::string> words;
    const char* starts;
  } cases[] = {
      {{"encrypt", "", "out"},
       "error: The following required arguments were not provided:\n    <KEY>"},
      {{"encrypt", "a", "", "c"}, "error: The argument '<OUTPUT>' requires"},
      {{"genkey", "a", "b", "--bogus"}, "error: Found argument 'b'"},
      {{"genkey", "--bogus", "a", "b"}, "error: Found argument '--bogus'"},
      {{"genkey", "-x", "-h"}, "error: Found argument '-x'"},
      {{"genkey", "-\xc3\xa9x"}, "error: Found argument '-\xc3\xa9'"},
      {{"help", "genkey", "encrypt"}, "error: The subcommand 'encrypt' wasn't recognized"},
      {{"help", "-h"}, "error: The subcommand '-h' wasn't recognized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.starts);
    EXPECT_TRUE(error_text(parse(c.words)).starts_with(c.starts)) << error_text(parse(c.words));
  }
}

}  // namespace
}  // namespace vandrel
