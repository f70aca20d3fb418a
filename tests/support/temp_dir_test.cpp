// The test's own directory is the only place a test removes files from.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

TEST(TempDirTest, RemovesOnlyInsideItself) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  testing::write_file(dir.path("mine"), testing::bytes_of("x"));
  dir.remove(dir.path("mine"));
  EXPECT_NE(::access(dir.path("mine").c_str(), F_OK), 0);
  dir.remove(dir.path("never there"));  // an absent file is no failure

  testing::write_file(elsewhere.path("theirs"), testing::bytes_of("x"));
  // Outside by name, outside through "..", and the directory itself.
  for (const std::string& outside :
       {elsewhere.path("theirs"), dir.path("sub/../../theirs"), dir.path("")}) {
    SCOPED_TRACE(outside);
    EXPECT_NONFATAL_FAILURE(dir.remove(outside), "refusing to remove");
  }
  EXPECT_EQ(testing::read_file(elsewhere.path("theirs")), testing::bytes_of("x"));
}

}  // namespace
}  // namespace vandrel
