/*
 * Starts the program under test with a controlled environment, descriptors and optional wrapper,
 * and collects its output and exit status. The helpers above run_program build its RunOptions:
 * they add preloaded libraries and variables, or a wrapper such as strace, and can be chained
 * where one takes the options of another. run_program prepares everything before it forks, feeds
 * the input, drains both outputs and only then reaps the child. For runs under strace, the log is
 * read afterwards to tell how far the program had got when a fault hit it.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string_view>

#include "io/buffered_file.hpp"
#include "pipeline/pipeline_shape.hpp"

namespace vandrel::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

// Reads every descriptor in `fds` to its end (or to EIO, which is how a pseudo-terminal ends).
void drain(std::vector<std::pair<int, std::string*>> fds) {
  // The poll list is rebuilt each round, so that polls[i] and fds[i] describe the same descriptor.
  while (!fds.empty()) {
    std::vector<pollfd> polls;
    polls.reserve(fds.size());
    for (const auto& [fd, sink] : fds) polls.push_back({fd, POLLIN, 0});
    // Half a minute without output ends the reading, so a silent child cannot hold the loop for
    // ever.
    if (::poll(polls.data(), polls.size(), 30000) <= 0) break;
    // Going from the back, an erase moves only entries already handled; going forward, it would
    // pair later polls with the wrong descriptors.
    for (std::size_t i = polls.size(); i-- > 0;) {
      if (polls[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].first, buffer, sizeof buffer);
      if (got > 0) {
        fds[i].second->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].first);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

}  // namespace

const char* program_path() { return VANDREL_BINARY; }

// The shell expands $PATH itself, and an assignment in front of a command holds for that one
// simple command: in "a && b", only `a` would see the longer PATH.
std::string with_system_path(const std::string& command) {
  return "PATH=\"$PATH:/usr/sbin:/sbin\" " + command;
}

// `command` goes to the shell unquoted, so it must be a plain name.
bool have_command(const char* command) {
  return std::system(
             with_system_path(std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) ==
         0;
}

std::string why_strace_cannot_follow_paths() {
  if (!have_command("strace")) return "strace is not installed";
  if (::geteuid() != 0) return "strace follows the program's files by path only as root";
  return "";
}

RunOptions with_pinned_seed(const std::string& seed, std::optional<unsigned> cpus) {
  std::string preload = VANDREL_FIXED_SEED_LIBRARY;
  RunOptions options{.environment = {{"VANDREL_TEST_SEED", seed},
                                     {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}}};
  if (cpus) {
    preload += std::string(":") + VANDREL_MANY_CPUS_LIBRARY;
    options.environment.emplace_back("VANDREL_TEST_CPUS", std::to_string(*cpus));
  }
  options.environment.emplace_back("LD_PRELOAD", preload);
  return options;
}

RunOptions on_processors(RunOptions options, unsigned cpus) {
  // run_program passes on every setting in the list, so an old entry left here would put the same
  // name into the environment twice. LD_PRELOAD is replaced, not extended: libraries that earlier
  // helpers added are dropped, so this one goes before with_failing_reads.
  std::erase_if(options.environment, [](const auto& setting) {
    return setting.first == "ASAN_OPTIONS" || setting.first == "LD_PRELOAD";
  });
  options.environment.emplace_back("VANDREL_TEST_CPUS", std::to_string(cpus));
  options.environment.emplace_back("LD_PRELOAD", VANDREL_MANY_CPUS_LIBRARY);
  // AddressSanitizer's run-time would refuse a library put in front of it.
  options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0");
  return options;
}

RunOptions with_failing_reads(RunOptions options, const std::string& path, std::uint64_t at) {
  std::string preload = VANDREL_FAILING_READS_LIBRARY;
  // Keeps the libraries already asked for: an LD_PRELOAD of "a.so" becomes "a.so:" and this
  // library. The existing setting must hold a value, not be one that unsets the variable.
  std::erase_if(options.environment, [&](const auto& setting) {
    if (setting.first != "LD_PRELOAD") return false;
    preload = *setting.second + ":" + preload;
    return true;
  });
  options.environment.emplace_back("LD_PRELOAD", preload);
  options.environment.emplace_back("VANDREL_TEST_FAILING_FILE", path);
  options.environment.emplace_back("VANDREL_TEST_FAILING_AT", std::to_string(at));
  return options;
}

// The last "bash" becomes $0 of the script, so the program and its arguments, appended by
// run_program, arrive as "$@". The limit survives exec, which also makes the program take over the
// shell's process, and so its exit status. For example, ('f', 64) caps files at 65536 bytes.
std::vector<std::string> under_ulimit(char limit, unsigned kib) {
  return {"bash", "-c",
          std::string("ulimit -") + limit + " " + std::to_string(kib) + "; exec \"$@\"", "bash"};
}

RunOptions under_strace(std::vector<std::string> arguments) {
  return under_strace_logged("/dev/null", std::move(arguments));
}

RunOptions under_strace_logged(const std::string& log, std::vector<std::string> arguments) {
  std::vector<std::string> wrapper = {"strace", "-qq", "-o", log};
  wrapper.insert(wrapper.end(), arguments.begin(), arguments.end());
  return RunOptions{.wrapper = wrapper, .environment = {{"ASAN_OPTIONS", "detect_leaks=0"}}};
}

std::optional<std::size_t> bytes_before_fault(const std::string& log, std::string_view call) {
  std::ifstream lines(log);
  // "TID name(FD, ...) = RESULT" or "TID <... name resumed>...) = RESULT"; a call that strace
  // faulted ends in "(INJECTED)", one that a signal stopped in "= ?".
  static const std::regex done(
      R"(^(?:\d+ +)?(?:(\w+)\(|<\.\.\. (\w+) resumed>).* = (-?\d+|\?)(.*)$)");
  std::size_t moved = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // Skips lines that show no result, such as a call's "<unfinished ...>" half; its bytes are
    // counted at the "resumed" line.
    if (!std::regex_match(line, match, done)) continue;
    // Tested before the name, so a fault in a call that is not being counted ends the count too.
    if (match[3] == "?" || match[4].str().find("(INJECTED)") != std::string::npos) return moved;
    const std::string name = match[1].matched ? match[1].str() : match[2].str();
    bool named = false;
    // Compares the name with each part between bars. For "read|pread64" the parts are 0 to 4 and 5
    // to 12; then `from` is 13, past the size of 12, and the loop ends.
    for (std::size_t from = 0; from <= call.size() && !named;) {
      const std::size_t to = std::min(call.find('|', from), call.size());
      named = call.substr(from, to - from) == name;
      from = to + 1;
    }
    // A failed call returns a negative number and moved nothing.
    if (named && match[3].str()[0] != '-') moved += std::stoul(match[3]);
  }
  return std::nullopt;
}

void expect_fault_once_workers_run(const std::optional<std::size_t>& moved) {
  // ASSERT_TRUE returns from this function on failure, so the next line never reads an empty
  // optional; the calling test itself goes on.
  ASSERT_TRUE(moved.has_value()) << "no fault was injected";
  EXPECT_GT(*moved, PipelineShape{}.serial_bytes + STREAM_BUFFER_SIZE)
      << "the fault hit a call made before the workers ran";
}

RunResult run_program(const std::vector<std::string>& arguments, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  int in_pipe[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; one holding a write
  // end would delay the end of file that drain waits for. The copies dup2 makes in the child lack
  // the flag and survive exec.
  check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  check(::pipe2(in_pipe, O_CLOEXEC) == 0, "pipe");
  int err_parent = -1;
  int err_child = -1;
  if (options.stderr_on_terminal) {
    termios raw{};
    ::cfmakeraw(&raw);  // no "\n" to "\r\n" translation: the bytes arrive as written
    check(::openpty(&err_parent, &err_child, nullptr, &raw, nullptr) == 0, "openpty");
  } else {
    check(::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
    err_parent = err_pipe[0];
    err_child = err_pipe[1];
  }
  if (options.stdout_reader_gone) {
    ::close(out_pipe[0]);
    // Marks the end as closed, so that it is not drained below.
    out_pipe[0] = -1;
  }

  std::vector<std::string> argv_strings = options.wrapper;
  argv_strings.push_back(options.argument0.value_or(program_path()));
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_strings.size() + 1);
  // Taken only once argv_strings is complete: a later push_back could move the strings and leave
  // these pointers dangling.
  for (std::string& argument : argv_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The child's environment, made before the fork: between fork and exec a child of a threaded
  // process may call only what is async-signal-safe, which setenv is not.
  std::vector<std::string> environment_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string name(text.substr(0, text.find('=')));
    // Leaves out inherited variables that the options name, whether to set or to unset. A name
    // without a value is then not added back below, which is what unsets it.
    const bool replaced = std::ranges::any_of(
        options.environment, [&](const auto& setting) { return setting.first == name; });
    if (!replaced) environment_strings.emplace_back(text);
  }
  for (const auto& [name, value] : options.environment) {
    if (value) environment_strings.push_back(name + "=" + *value);
  }
  std::vector<char*> environment;
  environment.reserve(environment_strings.size() + 1);
  for (std::string& setting : environment_strings) environment.push_back(setting.data());
  environment.push_back(nullptr);

  // With a wrapper, argument 0 must stay the program's path, for the wrapper to run it.
  const char* executable = options.wrapper.empty() ? program_path() : options.wrapper[0].c_str();
  const pid_t child = ::fork();
  check(child >= 0, "fork");
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_child, 2);
    // The program starts with the three standard descriptors only, whatever the test runner left
    // open: a descriptor it was given is one it may write to, named as /dev/fd/N.
    ::close_range(3, ~0U, 0);
    // Done after the dup2 calls, which would otherwise open the descriptor again.
    if (options.close_stdout) ::close(1);
    if (options.close_stderr) ::close(2);
    // A failed chdir shows up as status 126 and a failed exec as 127, since the child cannot throw
    // into the test.
    if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
      ::_exit(126);
    }
    ::execvpe(executable, argv.data(), environment.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_child);
  // The input is small enough for the pipe's buffer.
  if (!options.input.empty()) {
    check(::write(in_pipe[1], options.input.data(), options.input.size()) ==
              static_cast<ssize_t>(options.input.size()),
          "write");
  }
  ::close(in_pipe[1]);

  RunResult result;
  // Both outputs are read together: reading one to its end first could block for ever, with the
  // child stuck on the other's full pipe. Waiting for the child before draining would hang in the
  // same way.
  std::vector<std::pair<int, std::string*>> fds = {{err_parent, &result.err}};
  if (out_pipe[0] >= 0) fds.emplace_back(out_pipe[0], &result.out);
  drain(fds);
  int status = 0;
  check(::waitpid(child, &status, 0) == child, "waitpid");
  // A program ended by SIGKILL (9), for instance, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace vandrel::testing
