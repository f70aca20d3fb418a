#include "io/created_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;

// The file is taken back only where it is still empty and still under the name it was made under:
// a file written to, or another file put under the name meanwhile, stays; a kept file stays.
TEST(CreatedFileTest, OnlyAnEmptyFileStillUnderItsNameIsTakenBack) {
  testing::TempDir dir;
  const std::string path = dir.path("out");
  const struct {
    const char* name;
    bool keep;
    bool write;
    bool replace;
    bool stays;
  } cases[] = {
      {"taken back", false, false, false, false},
      {"kept", true, false, false, true},
      {"written to", false, true, false, true},
      {"another file under its name", false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const FileDescriptor file(fd);
    {
      CreatedFile created = CreatedFile::watch(path, file);
      ASSERT_GE(created.descriptor(), 0);
      if (c.write) {
        ASSERT_EQ(::write(fd, "x", 1), 1);
      }
      if (c.replace) {
        ASSERT_EQ(std::rename(path.c_str(), dir.path("moved").c_str()), 0);
        testing::write_file(path, {});
      }
      if (c.keep) created.keep();
    }
    EXPECT_EQ(::access(path.c_str(), F_OK) == 0, c.stays);
    dir.remove(dir.path("moved"));
  }
}

// A file that is not a regular one is never watched.
TEST(CreatedFileTest, OnlyRegularFilesAreWatched) {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const FileDescriptor file(fd);
  const CreatedFile created = CreatedFile::watch("/dev/null", file);
  EXPECT_LT(created.descriptor(), 0);
}

}  // namespace
}  // namespace vandrel
