/*
 * Two properties of the help module are checked here: each line of the application's help and of
 * every subcommand's help stays under 100 bytes, and a program name comes out of argument 0 just
 * when its last component is usable.
 */
#include "cli/help_text.hpp"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(HelpTextTest, EveryEntryFitsOnOneLine) {
  // Help is laid out for 100 columns; no entry of this definition is long enough to wrap.
  const ApplicationSpec app = command_line_definition();
  std::vector<std::string> texts = {help_text(app, nullptr, "vandrel_cipher")};
  for (const CommandSpec& command : app.subcommands) {
    texts.push_back(help_text(app, &command, "vandrel_cipher"));
  }
  for (const std::string& text : texts) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      // The length leaves out the newline, so 99 bytes pass and 100 fail.
      EXPECT_LT(end - start, 100U) << text.substr(start, end - start);
      start = end + 1;
    }
  }
}

TEST(HelpTextTest, TheProgramNameIsTheFinalComponentOfArgumentZero) {
  // Trailing slashes and "." components are passed over, but a final ".." gives no name instead of
  // falling back to "a".
  const struct {
    const char* argument0;
    std::optional<std::string> name;
  } cases[] = {
      {"vandrel_cipher", "vandrel_cipher"},
      {"/usr/local/bin/vandrel_cipher", "vandrel_cipher"},
      {"./x/./", "x"},
      {"a/b/.", "b"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"bin/v\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument0);
    EXPECT_EQ(program_name_from(c.argument0), c.name);
  }
}

}  // namespace
}  // namespace vandrel
