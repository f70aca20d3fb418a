// The process entry: start-up, one run, and the exit status.
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "main/run.hpp"
#include "main/startup.hpp"

int main(int argc, char** argv) {
  vandrel::prepare_process();
  // Arguments stay raw bytes: a file name need not be valid UTF-8.
  const std::vector<std::string> arguments(argv, argv + argc);
  try {
    return vandrel::run(arguments);
  } catch (const vandrel::FatalError&) {
    return vandrel::FATAL_EXIT_STATUS;
  }
}
