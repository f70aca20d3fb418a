// Runs the built program as a child process and captures what it did.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::testing {

struct RunOptions {
  std::optional<std::string> argument0{};  // default: the program's path
  std::vector<std::string> wrapper{};      // a command that runs the program: strace, setpriv
  std::string working_directory{};         // default: the current one
  std::string input{};                     // standard input, then its end
  bool stderr_on_terminal = false;         // standard error on a pseudo-terminal
  bool close_stdout = false;               // start with descriptor 1 closed
  bool close_stderr = false;
  bool stdout_reader_gone = false;  // standard output a pipe whose reader has gone
  std::vector<std::pair<std::string, std::optional<std::string>>> environment{};  // set or unset
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

RunResult run_program(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Options that pin the seed of every command the program runs (a test-only getrandom put in front
// of it with LD_PRELOAD) to `seed`, so that keys and ciphertexts are the same on every run; with
// `cpus`, the program also sees that many processors.
RunOptions with_pinned_seed(const std::string& seed, std::optional<unsigned> cpus = std::nullopt);

// A wrapper that runs the program under the shell's `ulimit -LIMIT KIB` (bash counts both the
// address space, -v, and the file size, -f, in KiB).
std::vector<std::string> under_ulimit(char limit, unsigned kib);

// The path of the program under test.
const char* program_path();

// Whether `command` is on the PATH.
// Whether `command` is installed, on PATH or in the system's own directories (/usr/sbin, /sbin),
// which an ordinary user's PATH leaves out.
bool have_command(const char* command);

// The shell command `command` with the system's own directories added to PATH, as have_command
// looks.
std::string with_system_path(const std::string& command);

// Whether strace can follow the program's files by path (-P): it must be installed, and the
// tests must run as root, since the program makes itself non-dumpable at start-up and an
// ordinary tracer then cannot read its descriptors' paths. Why not, or empty.
std::string why_strace_cannot_follow_paths();

// Options that run the program under strace with `arguments` (a filter, a fault to inject), its
// own output discarded. LeakSanitizer cannot run under ptrace; the sanitizer build checks leaks
// on every other run.
RunOptions under_strace(std::vector<std::string> arguments);

}  // namespace vandrel::testing
