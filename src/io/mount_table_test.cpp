/*
 * Checks the parsing on fixed strings, from single escapes up to whole overlay option lists and a
 * small mountinfo text, and then the lookup by path on the live mount table. That last part needs
 * procfs and a kernel whose statx gives mount IDs.
 */
#include "io/mount_table.hpp"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

// Fields and options as the kernel escapes them, and overlay layers in lookup order (the upper
// layer first, whatever the order of the options).
TEST(MountTableTest, OptionsAndLayersAreReadAsTheKernelWritesThem) {
  EXPECT_EQ(unescaped("/mnt/a\\040b\\134c"), "/mnt/a b\\c");
  EXPECT_EQ(option_values("rw,logdev=/dev/sdb1,rtdev=/dev/x\\054y", "rtdev"),
            std::vector<std::string>{"/dev/x,y"});
  // A longer name that merely begins with the wanted one must not match.
  EXPECT_TRUE(option_values("rw,logdevice=/dev/sdb1", "logdev").empty());
  const struct {
    const char* options;
    std::vector<std::string> layers;
  } cases[] = {
      {"rw,lowerdir=/l1:/l2,upperdir=/u,workdir=/w", {"/u", "/l1", "/l2"}},
      {"rw,lowerdir=/a\\:b::/data,upperdir=/u", {"/u", "/a:b", "/data"}},
      {"rw,lowerdir+=/l1,lowerdir+=/l2,datadir+=/d", {"/l1", "/l2", "/d"}},
      {"rw,lowerdir=/with\\054comma", {"/with,comma"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(layer_directories(c.options), c.layers);
  }
}

TEST(MountTableTest, TheMountOfAFileIsFoundByItsMountId) {
  // The second line has an optional field before the "-" and the first has none; the third is no
  // mount and must be dropped without harm to the others.
  const MountTable table = MountTable::parsed(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:40 /sub /srv\\040data rw shared:3 - btrfs /dev/loop3 rw,subvol=/sub\n"
      "not a mount line\n");
  const MountEntry* subvolume = table.with_id(2);
  ASSERT_NE(subvolume, nullptr);
  EXPECT_EQ(subvolume->root, "/sub");
  EXPECT_EQ(subvolume->mount_point, "/srv data");
  EXPECT_EQ(subvolume->type, "btrfs");
  EXPECT_EQ(subvolume->source, "/dev/loop3");
  EXPECT_EQ(subvolume->options, "rw,subvol=/sub");
  EXPECT_EQ(table.with_id(3), nullptr);
  // statx fails on this path, so no ID is ever looked up.
  EXPECT_EQ(table.mount_of(std::string("/nonexistent/path")), nullptr);
  const MountTable ours = MountTable::of_this_process();
  const MountEntry* root = ours.mount_of(std::string("/"));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mount_point, "/");
}

}  // namespace
}  // namespace vandrel
