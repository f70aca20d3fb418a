#include "cli/help_text.hpp"

#include <algorithm>
#include <vector>

#include "cli/utf8.hpp"

namespace vandrel {
namespace {

struct Entry {
  std::string label;
  std::string_view help;
};

// A subcommand's program name is the application's and its own, or its own alone.
std::string command_program_name(const ApplicationSpec& app, const CommandSpec* command,
                                 const ProgramName& program) {
  if (command == nullptr) return program.value_or(std::string(app.name));
  return program ? *program + " " + std::string(command->name) : std::string(command->name);
}

// The name on the first line of help and on the version line: the program name with its spaces
// turned into dashes when it has any, the command's own name otherwise.
std::string bin_name(const ApplicationSpec& app, const CommandSpec* command,
                     const ProgramName& program) {
  std::string name =
      command == nullptr ? program.value_or("") : command_program_name(app, command, program);
  if (name.find(' ') == std::string::npos) {
    return std::string(command == nullptr ? app.name : command->name);
  }
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::size_t display_width(std::string_view text) { return decode_utf8_lossy(text).size(); }

// Entries padded so that their help texts start in one column: 4 spaces, the label, then
// `widest` - `width` + `gap` spaces, where the width is the label's, or for flags its long form's.
std::string render_section(std::string_view heading, const std::vector<Entry>& entries,
                           const std::vector<std::size_t>& widths, std::size_t gap) {
  const std::size_t widest = *std::max_element(widths.begin(), widths.end());
  std::string text = std::string(heading) + ":\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += '\n';
    text += "    " + entries[i].label + std::string(widest - widths[i] + gap, ' ');
    text += entries[i].help;
  }
  return text;
}

std::string argument_sections(const ApplicationSpec& app, const CommandSpec* command) {
  std::vector<std::string> sections;
  if (command != nullptr && !command->arguments.empty()) {
    std::vector<Entry> entries;
    std::vector<std::size_t> widths;
    for (const ArgumentSpec& argument : command->arguments) {
      entries.push_back({"<" + std::string(argument.name) + ">", argument.help});
      widths.push_back(display_width(entries.back().label));
    }
    sections.push_back(render_section("ARGS", entries, widths, 4));
  }
  // Flags line up by their long forms: "-h, --help" and "-V, --version" count as 6 and 9 wide.
  std::vector<Entry> flags;
  std::vector<std::size_t> flag_widths;
  for (const FlagSpec& flag : BUILT_IN_FLAGS) {
    const std::string long_form = "--" + std::string(flag.long_name);
    flags.push_back(
        {"-" + encode_utf8(std::u32string(1, flag.short_name)) + ", " + long_form, flag.help});
    flag_widths.push_back(display_width(long_form));
  }
  sections.push_back(render_section("FLAGS", flags, flag_widths, 4));
  if (command == nullptr) {
    std::vector<Entry> entries;
    for (const CommandSpec& subcommand : app.subcommands) {
      entries.push_back({std::string(subcommand.name), subcommand.about});
    }
    entries.push_back({std::string(HELP_COMMAND_NAME), HELP_COMMAND_ABOUT});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.label < b.label; });
    std::vector<std::size_t> widths;
    widths.reserve(entries.size());
    for (const Entry& entry : entries) widths.push_back(display_width(entry.label));
    sections.push_back(render_section("SUBCOMMANDS", entries, widths, 4));
  }
  std::string text;
  for (const std::string& section : sections) {
    if (!text.empty()) text += "\n\n";
    text += section;
  }
  return text;
}

}  // namespace

ProgramName program_name_from(std::string_view argument0) {
  // The final component of the path, as a path library sees it: empty and "." components do not
  // count, and a path that ends in ".." (or is "/") has none.
  std::string_view last;
  std::size_t start = 0;
  while (start <= argument0.size()) {
    std::size_t end = argument0.find('/', start);
    if (end == std::string_view::npos) end = argument0.size();
    const std::string_view component = argument0.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last.empty() || last == ".." || !is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

std::string display_name(const ApplicationSpec& app, const ProgramName& program) {
  return command_program_name(app, nullptr, program);
}

std::string usage_line(const ApplicationSpec& app, const CommandSpec* command,
                       const ProgramName& program) {
  std::string line = command_program_name(app, command, program);
  if (command == nullptr) return line + " [SUBCOMMAND]";
  for (const ArgumentSpec& argument : command->arguments) {
    line += " <" + std::string(argument.name) + ">";
  }
  return line;
}

std::string help_text(const ApplicationSpec& app, const CommandSpec* command,
                      const ProgramName& program) {
  // As on the version line, a subcommand's first line ends in a space after its name.
  const std::string_view version = command == nullptr ? app.version : "";
  const std::string_view about = command == nullptr ? app.about : command->about;
  return bin_name(app, command, program) + " " + std::string(version) + "\n" + std::string(about) +
         "\n\nUSAGE:\n    " + usage_line(app, command, program) + "\n\n" +
         argument_sections(app, command) + "\n";
}

std::string version_text(const ApplicationSpec& app, const CommandSpec* command,
                         const ProgramName& program) {
  // A subcommand has no version of its own: its line is its name and a space ("genkey "). The
  // space is part of the fixed output that scripts match on.
  const std::string_view version = command == nullptr ? app.version : "";
  return bin_name(app, command, program) + " " + std::string(version) + "\n";
}

}  // namespace vandrel
