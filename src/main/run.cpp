#include "main/run.hpp"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <string_view>

#include "base/fatal.hpp"
#include "cli/command_line.hpp"
#include "cli/parser.hpp"
#include "commands/decrypt_command.hpp"
#include "commands/encrypt_command.hpp"
#include "commands/genkey_command.hpp"
#include "io/file_descriptor.hpp"
#include "main/confinement.hpp"

namespace vandrel {
namespace {

Result<void> write_text(int fd, std::string_view text) {
  return write_fully(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).result;
}

// Writes `text` to `fd`; a failure takes the fatal path with `failure` and the error. The
// failures read "Error writing Error to stdout" even for help text: part of the fixed output that
// scripts match on.
void write_or_fail(int fd, std::string_view text, std::string_view failure) {
  if (Result<void> written = write_text(fd, text); !written.ok()) {
    fatal(std::string(failure) + ": " + written.error().describe());
  }
}

Result<void> dispatch(const ParsedCommand& parsed) {
  // The parser admits only complete command lines; anything else here is a defect.
  const auto value = [&](std::size_t position) -> const std::string& {
    expect(position < parsed.values.size(), "a required argument value was absent");
    return parsed.values[position];
  };
  const std::string& name = *parsed.subcommand;
  // What the commands need from the system is had here, before they confine themselves: the
  // processor count and CPU quota (the pipeline's shape) and the CPU's features (the kernels').
  if (name == "genkey") return genkey_file(value(0), read_system_seed, confine_process);
  const PipelineShape shape = default_pipeline_shape();
  if (name == "encrypt") {
    return encrypt_file(value(0), value(1), value(2), read_system_seed, shape, confine_process);
  }
  if (name == "decrypt") return decrypt_file(value(0), value(1), value(2), shape, confine_process);
  fatal("internal error: entered unreachable code");
}

int run_command_line(std::span<const std::string> arguments) {
  ParseOutcome outcome = parse_command_line(command_line_definition(), arguments);

  if (const auto* print = std::get_if<PrintRequest>(&outcome)) {
    write_or_fail(STDOUT_FILENO, print->text, "Error writing Error to stdout");
    return EXIT_SUCCESS;
  }
  if (const auto* usage = std::get_if<UsageError>(&outcome)) {
    write_or_fail(STDERR_FILENO, usage->message.render(colour_wanted()),
                  "Error writing Error to stderr");
    return EXIT_USAGE;
  }

  const auto& parsed = std::get<ParsedCommand>(outcome);
  if (!parsed.subcommand) {
    write_or_fail(STDOUT_FILENO, "No subcommand was used\n", "failed printing to stdout");
    return EXIT_SUCCESS;
  }
  if (Result<void> done = dispatch(parsed); !done.ok()) {
    return report_io_error(done.error());
  }
  return EXIT_SUCCESS;
}

}  // namespace

int report_io_error(const IoError& error) {
  static_cast<void>(write_text(STDERR_FILENO, "Error: " + error.describe() + "\n"));
  return EXIT_IO_ERROR;
}

int report_out_of_memory() {
  static_cast<void>(write_text(STDERR_FILENO, OUT_OF_MEMORY_LINE));
  return EXIT_IO_ERROR;
}

int run(std::span<const std::string> arguments) {
  // Memory that cannot be had is an I/O error like any other, never an abort. By the time the
  // exception arrives here the command's objects are gone, with the rules of a failed run (a
  // ciphertext left cut, OUTPUT as a failed run leaves it).
  try {
    return run_command_line(arguments);
  } catch (const std::bad_alloc&) {
    return report_out_of_memory();
  }
}

}  // namespace vandrel
