// Runs the built program as a child process and captures what it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// `options` with the program seeing `cpus` processors (the test-only library in front of it),
// whatever this machine has: for tests that count a thread's calls, which depend on how many
// threads share the work.
RunOptions on_processors(RunOptions options, unsigned cpus);

// `options` with every read of the file at `path` that reaches its byte `at` failing with EIO (the
// test-only library in front of the program), on whichever thread it is made.
RunOptions with_failing_reads(RunOptions options, const std::string& path, std::uint64_t at);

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

// As under_strace, with strace's trace of the calls it follows kept in the file `log`.
RunOptions under_strace_logged(const std::string& log, std::vector<std::string> arguments);

// From such a log: the bytes that the `call`s (read or write, or several as "read|pread64") it
// shows moved before the first call that strace injected a fault into (an error, or a signal that
// ended the program); none where no fault was injected. strace shows each call once it returns.
std::optional<std::size_t> bytes_before_fault(const std::string& log, std::string_view call);

// A fault aimed at the chunked part of a run must land there: more of the ciphertext than the
// run does on its own thread, and the buffer that part reads or writes through, had passed
// (`moved`: bytes_before_fault of the ciphertext's reads or writes). A retune of the chunks or
// of that part that moves the fault back fails here instead of covering less.
void expect_fault_once_workers_run(const std::optional<std::size_t>& moved);

}  // namespace vandrel::testing
