// The process entry: start-up, one run, and the exit status.
#include <new>
#include <string>
#include <vector>

#include "base/fatal.hpp"
#include "base/memory_reserve.hpp"
#include "main/run.hpp"
#include "main/startup.hpp"

int main(int argc, char** argv) {
  // Before the first allocation: memory that runs out anywhere is then an error line and status
  // 1, never an abort.
  if (!vandrel::hold_memory_reserve()) return vandrel::report_out_of_memory();
  try {
    if (vandrel::Result<void> prepared = vandrel::prepare_process(); !prepared.ok()) {
      return vandrel::report_io_error(prepared.error());
    }
    // Arguments stay raw bytes: a file name need not be valid UTF-8.
    const std::vector<std::string> arguments(argv, argv + argc);
    return vandrel::run(arguments);
  } catch (const vandrel::FatalError&) {
    return vandrel::FATAL_EXIT_STATUS;
  } catch (const std::bad_alloc&) {
    return vandrel::report_out_of_memory();
  }
}
