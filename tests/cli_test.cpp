// The command line of the built program: help, version, usage errors, exit statuses and colours.
#include <gtest/gtest.h>

#include <string>

#include "support/process.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::run_program;
using testing::RunOptions;

// Argument zero is a full path, yet the expected texts say just vandrel_cipher: the name is the
// last path component, so cases run with this default also check that the directory is dropped.
const RunOptions NAMED = {.argument0 = "/usr/local/bin/vandrel_cipher"};

// Compared byte for byte with stdout, so the padding of the columns and the last newline count.
// The name in the usage line is written out, so this text fits only runs whose argument zero
// yields vandrel_cipher.
const std::string APP_HELP =
    "Vandrel Cipher 1.0\n"
    "Encrypts your data with an unbreakable encryption algorithm!\n"
    "\n"
    "USAGE:\n"
    "    vandrel_cipher [SUBCOMMAND]\n"
    "\n"
    "FLAGS:\n"
    "    -h, --help       Prints help information\n"
    "    -V, --version    Prints version information\n"
    "\n"
    "SUBCOMMANDS:\n"
    "    decrypt    decrypt data file\n"
    "    encrypt    encrypt data file\n"
    "    genkey     generate encryption key file\n"
    "    help       Prints this message or the help of the given subcommand(s)\n";

// Serves encrypt and decrypt, which take the same three paths and differ only in `name`. The space
// before the first newline belongs to the output: `encrypt -V` prints that same first line alone.
std::string file_command_help(const std::string& name) {
  return "vandrel_cipher-" + name + " \n" + name +
         " data file\n"
         "\n"
         "USAGE:\n"
         "    vandrel_cipher " +
         name +
         " <INPUT> <OUTPUT> <KEY>\n"
         "\n"
         "ARGS:\n"
         "    <INPUT>     Path to input file\n"
         "    <OUTPUT>    Path to output file\n"
         "    <KEY>       Path to key file\n"
         "\n"
         "FLAGS:\n"
         "    -h, --help       Prints help information\n"
         "    -V, --version    Prints version information\n";
}

// Needs a text of its own because genkey takes one path. Its first line, with the space at the
// end, is also the whole output of `genkey -V`.
const std::string GENKEY_HELP =
    "vandrel_cipher-genkey \n"
    "generate encryption key file\n"
    "\n"
    "USAGE:\n"
    "    vandrel_cipher genkey <PATH>\n"
    "\n"
    "ARGS:\n"
    "    <PATH>    Path to output key file\n"
    "\n"
    "FLAGS:\n"
    "    -h, --help       Prints help information\n"
    "    -V, --version    Prints version information\n";

// Brings the blank line that parts it from the usage, so the helpers below add a usage without a
// newline. The colour test builds its own ending, since `--help` is a styled piece there.
const std::string CLOSING = "\n\nFor more information try --help\n";

// Puts `word` in three places, so it must be the form that is printed, which can differ from the
// argument passed: `-xy` is reported as `-x`.
std::string found(const std::string& word, const std::string& usage) {
  return "error: Found argument '" + word +
         "' which wasn't expected, or isn't valid in this context\n\nIf you tried to supply `" +
         word + "` as a PATTERN use `-- " + word + "`\n\nUSAGE:\n    " + usage + CLOSING;
}

// `suggestions` comes quoted and joined, because the order is part of the check: ecrypt expects
// 'decrypt' before 'encrypt', crypt the reverse. The usage is fixed, as the cases that use this
// fail on their first word, before a subcommand is known.
std::string unrecognized(const std::string& word, const std::string& suggestions) {
  return "error: The subcommand '" + word + "' wasn't recognized\n\n\tDid you mean " + suggestions +
         "?\n\nIf you believe you received this message in error, try re-running with "
         "'vandrel_cipher -- " +
         word + "'\n\nUSAGE:\n    vandrel_cipher [SUBCOMMAND]" + CLOSING;
}

// `names` brings its own line breaks and indent, one "\n    <NAME>" for each missing argument, so
// the same text serves for one name or for three.
std::string missing(const std::string& names, const std::string& usage) {
  return "error: The following required arguments were not provided:" + names + "\n\nUSAGE:\n    " +
         usage + CLOSING;
}

// One run and what it must yield. Both streams are compared in full, so an empty `out` or `err`
// demands that nothing was written there.
struct Case {
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
};

// Starts the program anew for each case, with the same options for the whole list. The checks are
// EXPECTs, so a mismatch does not keep the later cases from running.
void run_cases(const std::vector<Case>& cases, const RunOptions& options = NAMED) {
  for (const Case& c : cases) {
    std::string line;
    // Brackets keep empty words visible in the trace: {"genkey", ""} becomes [genkey][].
    for (const std::string& argument : c.arguments) line += "[" + argument + "]";
    SCOPED_TRACE(line);
    const testing::RunResult result = run_program(c.arguments, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// A run without a subcommand succeeds and prints to stdout; it is not a usage error. A lone `--`
// changes nothing, as no word follows it.
TEST(CliTest, NoSubcommand) {
  run_cases({
      {{}, 0, "No subcommand was used\n", ""},
      {{"--"}, 0, "No subcommand was used\n", ""},
  });
}

// Help and version act as soon as they are met: `-hx` does not fail on x, and `-Vh` prints the
// version because V comes first. After a subcommand they are that subcommand's, and they come
// before the check for missing arguments: `decrypt a -h` lacks two paths and still exits with 0.
TEST(CliTest, HelpAndVersion) {
  run_cases({
      {{"-h"}, 0, APP_HELP, ""},
      {{"--help"}, 0, APP_HELP, ""},
      {{"help"}, 0, APP_HELP, ""},
      {{"help", "help"}, 0, APP_HELP, ""},
      {{"-h", "genkey"}, 0, APP_HELP, ""},
      {{"-hx"}, 0, APP_HELP, ""},
      {{"encrypt", "-h"}, 0, file_command_help("encrypt"), ""},
      {{"encrypt", "--help"}, 0, file_command_help("encrypt"), ""},
      {{"help", "encrypt"}, 0, file_command_help("encrypt"), ""},
      {{"decrypt", "a", "-h"}, 0, file_command_help("decrypt"), ""},
      {{"help", "decrypt"}, 0, file_command_help("decrypt"), ""},
      {{"genkey", "-h"}, 0, GENKEY_HELP, ""},
      {{"genkey", "x", "-h"}, 0, GENKEY_HELP, ""},
      {{"help", "genkey"}, 0, GENKEY_HELP, ""},
      {{"-V"}, 0, "Vandrel Cipher 1.0\n", ""},
      {{"--version"}, 0, "Vandrel Cipher 1.0\n", ""},
      {{"-Vh"}, 0, "Vandrel Cipher 1.0\n", ""},
      {{"encrypt", "-V"}, 0, "vandrel_cipher-encrypt \n", ""},
      {{"genkey", "--version"}, 0, "vandrel_cipher-genkey \n", ""},
  });
}

// Words are judged from left to right, so `genkey a b -h` fails at b before -h counts. An empty
// value fills its place: `encrypt "" out.txt` reports only <KEY>, while `genkey ""`, with nothing
// missing, reports the empty value itself. A near miss such as genky gets a suggestion, but foo,
// key and ENCRYPT get none, nor does genky after `--`. A byte that is not UTF-8 is shown as
// U+FFFD, the bytes ef bf bd.
TEST(CliTest, UsageErrors) {
  run_cases({
      {{"genkey"}, 2, "", missing("\n    <PATH>", "vandrel_cipher genkey <PATH>")},
      {{"encrypt"},
       2,
       "",
       missing("\n    <INPUT>\n    <OUTPUT>\n    <KEY>",
               "vandrel_cipher encrypt <INPUT> <OUTPUT> <KEY>")},
      {{"encrypt", "in.txt"},
       2,
       "",
       missing("\n    <OUTPUT>\n    <KEY>", "vandrel_cipher encrypt <INPUT> <OUTPUT> <KEY>")},
      {{"encrypt", "", "out.txt"},
       2,
       "",
       missing("\n    <KEY>", "vandrel_cipher encrypt <INPUT> <OUTPUT> <KEY>")},
      {{"genkey", "a", "b"}, 2, "", found("b", "vandrel_cipher genkey <PATH>")},
      {{"genkey", "a", "b", "-h"}, 2, "", found("b", "vandrel_cipher genkey <PATH>")},
      {{"foo"}, 2, "", found("foo", "vandrel_cipher [SUBCOMMAND]")},
      {{"key"}, 2, "", found("key", "vandrel_cipher [SUBCOMMAND]")},
      {{"ENCRYPT"}, 2, "", found("ENCRYPT", "vandrel_cipher [SUBCOMMAND]")},
      {{"GENKEY", "x"}, 2, "", found("GENKEY", "vandrel_cipher [SUBCOMMAND]")},
      {{"--", "genky"}, 2, "", found("genky", "vandrel_cipher [SUBCOMMAND]")},
      {{"--foo"}, 2, "", found("--foo", "vandrel_cipher [SUBCOMMAND]")},
      {{"-x"}, 2, "", found("-x", "vandrel_cipher [SUBCOMMAND]")},
      {{"genkey", "-xy"}, 2, "", found("-x", "vandrel_cipher genkey <PATH>")},
      {{"genky"}, 2, "", unrecognized("genky", "'genkey'")},
      {{"ecrypt"}, 2, "", unrecognized("ecrypt", "'decrypt' or 'encrypt'")},
      {{"crypt"}, 2, "", unrecognized("crypt", "'encrypt' or 'decrypt'")},
      {{"help", "foo"},
       2,
       "",
       "error: The subcommand 'foo' wasn't recognized\n\nUSAGE:\n\tvandrel_cipher help "
       "<subcommands>..." +
           CLOSING},
      {{"help", "genkey", "extra"},
       2,
       "",
       "error: The subcommand 'extra' wasn't recognized\n\nUSAGE:\n\tvandrel_cipher help "
       "<subcommands>..." +
           CLOSING},
      {{"genkey", ""},
       2,
       "",
       "error: The argument '<PATH>' requires a value but none was supplied\n\nUSAGE:\n    "
       "vandrel_cipher genkey <PATH>" +
           CLOSING},
      {{"--hlep"},
       2,
       "",
       "error: Found argument '--hlep' which wasn't expected, or isn't valid in this "
       "context\n\n\tDid you mean '--help'?\n\nIf you tried to supply `--hlep` as a PATTERN use "
       "`-- --hlep`\n\nUSAGE:\n    vandrel_cipher --help" +
           CLOSING},
      {{"genkey", "--versoin"},
       2,
       "",
       "error: Found argument '--versoin' which wasn't expected, or isn't valid in this "
       "context\n\n\tDid you mean '--version'?\n\nIf you tried to supply `--versoin` as a PATTERN "
       "use `-- --versoin`\n\nUSAGE:\n    vandrel_cipher genkey <PATH> --version" +
           CLOSING},
      {{"foo\xff"}, 2, "", found("foo\xef\xbf\xbd", "vandrel_cipher [SUBCOMMAND]")},
  });
}

// After `--` the word -x is a path, not a flag, and a lone - names a file rather than a standard
// stream. The names are relative, so the runs work in the temporary directory, where the files are
// then looked for.
TEST(CliTest, WordsAfterDoubleDashAndALoneDashAreValues) {
  testing::TempDir dir;
  run_cases({{{"genkey", "--", "-x"}, 0, "", ""},
             {{"genkey", "-"}, 0, "", ""},
             {{"genkey", "name\xff"}, 0, "", ""}},
            {.argument0 = "vandrel_cipher", .working_directory = dir.path("")});
  // Non-UTF-8 names reach the file system unchanged.
  for (const char* name : {"-x", "-", "name\xff"}) {
    // Opens the file by the very bytes passed as the argument, which the exit status alone would
    // not prove.
    EXPECT_EQ(testing::read_file(dir.path(name)).size(), 400U) << name;
  }
}

// A slash at the end is ignored, so "vandrel_cipher/" still gives vandrel_cipher. Where no usable
// name is left ("/", an empty string, bytes that are not UTF-8), the subcommand's texts start at
// genkey, and the top usage falls back on the title. The program's own version line does not
// depend on argument zero.
TEST(CliTest, TheProgramNameComesFromArgumentZero) {
  const struct {
    const char* argument0;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"./build/other_name", {"genkey", "-V"}, 0, "other_name-genkey \n", ""},
      {"vandrel_cipher/", {"genkey", "-V"}, 0, "vandrel_cipher-genkey \n", ""},
      {"bad\xffname", {"genkey", "-V"}, 0, "genkey \n", ""},
      {"/", {"genkey", "-V"}, 0, "genkey \n", ""},
      {"dir/..", {"-V"}, 0, "Vandrel Cipher 1.0\n", ""},
      {"", {"genkey"}, 2, "", missing("\n    <PATH>", "genkey <PATH>")},
      {"bad\xffname", {"foo"}, 2, "", found("foo", "Vandrel Cipher [SUBCOMMAND]")},
  };
  // Argument zero changes with each case, while run_cases() takes one set of options for a whole
  // list, so the loop is written out here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument0);
    const testing::RunResult result = run_program(c.arguments, {.argument0 = c.argument0});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

// Compares the exact escape sequences of three errors on a terminal, then checks that one of them
// comes out plain under each of four other settings.
TEST(CliTest, UsageErrorsAreColouredOnlyOnATerminalThatWantsColour) {
  const std::string reset = "\x1b[0m";
  // Each style opens with a reset, so nothing carries over from the piece before it. Red is also
  // bold; yellow and green are not.
  const std::string red = reset + "\x1b[1m\x1b[31m";
  const std::string yellow = reset + "\x1b[33m";
  const std::string green = reset + "\x1b[32m";
  // Every piece is wrapped in resets; plain text between styled pieces is one piece.
  const auto closing = [&](const std::string& usage) {
    // The first reset opens a plain piece. Where the text before the usage is plain already, both
    // are one piece, so those cases cut this reset off with substr(reset.size()).
    return reset + "\n\nUSAGE:\n    " + usage + "\n\nFor more information try " + reset + green +
           "--help" + reset + reset + "\n" + reset;
  };
  // Ends with the reset that closes the red piece; the cases add another to open the plain text,
  // so two stand side by side.
  const std::string error = red + "error:" + reset;
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"genkey"},
       error + reset + " The following required arguments were not provided:\n    " + reset +
           green + "<PATH>" + reset + closing("vandrel_cipher genkey <PATH>")},
      {{"genkey", "a", "b"},
       error + reset + " Found argument '" + reset + yellow + "b" + reset + reset +
           "' which wasn't expected, or isn't valid in this context\n\nIf you tried to supply "
           "`b` as a PATTERN use `-- b`" +
           closing("vandrel_cipher genkey <PATH>").substr(reset.size())},
      {{"genky"},
       error + reset + " The subcommand '" + reset + yellow + "genky" + reset + reset +
           "' wasn't recognized\n\n\tDid you mean " + reset + green + "'genkey'" + reset + reset +
           reset + reset +
           "?\n\nIf you believe you received this message in error, try re-running with "
           "'vandrel_cipher " +
           reset + green + "--" + reset + reset + " genky'" +
           closing("vandrel_cipher [SUBCOMMAND]").substr(reset.size())},
  };
  // NO_COLOR has to be absent, not merely empty: the last entry of `plain` sets it to "" and
  // expects no colour.
  const RunOptions coloured = {.argument0 = "vandrel_cipher",
                               .stderr_on_terminal = true,
                               .environment = {{"TERM", "xterm"}, {"NO_COLOR", std::nullopt}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const testing::RunResult result = run_program(c.arguments, coloured);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
  }

  // Each entry departs from the coloured run in one point: stderr is no terminal, TERM is missing,
  // TERM is dumb, or NO_COLOR is present though empty.
  const std::vector<RunOptions> plain = {
      {.argument0 = "vandrel_cipher", .environment = {{"TERM", "xterm"}, {"NO_COLOR", {}}}},
      {.argument0 = "vandrel_cipher",
       .stderr_on_terminal = true,
       .environment = {{"TERM", std::nullopt}, {"NO_COLOR", std::nullopt}}},
      {.argument0 = "vandrel_cipher",
       .stderr_on_terminal = true,
       .environment = {{"TERM", "dumb"}, {"NO_COLOR", std::nullopt}}},
      {.argument0 = "vandrel_cipher",
       .stderr_on_terminal = true,
       .environment = {{"TERM", "xterm"}, {"NO_COLOR", ""}}},
  };
  // The arguments are those of the first coloured case, so only the options can account for the
  // difference.
  for (const RunOptions& options : plain) {
    const testing::RunResult result = run_program({"genkey"}, options);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, missing("\n    <PATH>", "vandrel_cipher genkey <PATH>"));
  }
}

// A stream closed at the start leaves the exit status as it would be, whereas a stdout whose
// reader has gone ends the run with 101 and a message on stderr.
TEST(CliTest, StandardStreamsThatFail) {
  // Closed at start: reopened on /dev/null, so the run still succeeds.
  EXPECT_EQ(run_program({}, {.close_stdout = true}).status, 0);
  // The usage error has nowhere to go, yet the status must still be 2.
  EXPECT_EQ(run_program({"genkey"}, {.close_stderr = true}).status, 2);

  // The wording depends on what was being printed: help and version share one message, the line
  // for a run without a subcommand has another. Code 32 is EPIPE on Linux.
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } broken[] = {
      {{"-h"}, "'Error writing Error to stdout: Os { code: 32, kind: BrokenPipe"},
      {{"genkey", "-V"}, "'Error writing Error to stdout: Os { code: 32, kind: BrokenPipe"},
      {{}, "'failed printing to stdout: Os { code: 32, kind: BrokenPipe"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.message);
    const testing::RunResult result = run_program(c.arguments, {.stdout_reader_gone = true});
    // Also shows that SIGPIPE did not kill the program: the write returned its error, and the
    // program lived to report it.
    EXPECT_EQ(result.status, 101);
    // Only the stable parts of the report are matched. The source path is checked up to its colon,
    // without the line number, so code may move within run.cpp, but renaming that file means
    // changing this test.
    EXPECT_TRUE(result.err.starts_with("thread 'main' failed at ")) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("src/main/run.cpp:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\nnote: "), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace vandrel
