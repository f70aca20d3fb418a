// The command-line parser over arbitrary argument vectors (split at NUL bytes): a parse result,
// help, a version line or a usage error; never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back() += static_cast<char>(data[i]);
    }
  }
  const vandrel::ParseOutcome outcome =
      vandrel::parse_command_line(vandrel::command_line_definition(), arguments);
  if (const auto* error = std::get_if<vandrel::UsageError>(&outcome)) {
    const std::string plain = error->message.render(false);
    const std::string coloured = error->message.render(true);
    if (!plain.starts_with("error: ") || !plain.ends_with("For more information try --help\n") ||
        coloured.size() <= plain.size()) {
      std::abort();
    }
  } else if (const auto* parsed = std::get_if<vandrel::ParsedCommand>(&outcome)) {
    if (parsed->subcommand.has_value() == parsed->values.empty()) std::abort();
  }
  return 0;
}
