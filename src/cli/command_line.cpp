/*
 * Builds the definition afresh on each call; its string views point at literals, so copies stay
 * valid for the whole run.
 */
#include "cli/command_line.hpp"

namespace vandrel {

ApplicationSpec command_line_definition() {
  // Copied into both encrypt and decrypt; the order here is the order of the positions.
  const std::vector<ArgumentSpec> file_arguments = {
      {"INPUT", "Path to input file"},
      {"OUTPUT", "Path to output file"},
      {"KEY", "Path to key file"},
  };
  return ApplicationSpec{
      .name = "Vandrel Cipher",
      .version = "1.0",
      .about = "Encrypts your data with an unbreakable encryption algorithm!",
      .subcommands =
          {
              {"genkey", "generate encryption key file", {{"PATH", "Path to output key file"}}},
              {"encrypt", "encrypt data file", file_arguments},
              {"decrypt", "decrypt data file", file_arguments},
          },
  };
}

}  // namespace vandrel
