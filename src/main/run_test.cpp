#include "main/run.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace vandrel {
namespace {

// The line written without allocating is the line report_io_error makes of the same error.
TEST(RunTest, TheSpelledOutMemoryLineIsTheENOMEMError) {
  EXPECT_EQ(OUT_OF_MEMORY_LINE, "Error: " + IoError::from_os(ENOMEM).describe() + "\n");
}

}  // namespace
}  // namespace vandrel
