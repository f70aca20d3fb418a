// The same bytes by any path: an OUTPUT that would write what holds INPUT or KEY, however deep it
// lies, is refused before anything changes. Images of file systems on loop devices (a second loop
// device on the same image, a btrfs, an image copied up by an overlay, an image of another mount
// namespace), the devices of a file system beside its data (an ext4 journal, an XFS log), overlays
// that rename and copy metadata only, overlays of overlays, and FUSE views, which cannot say what
// holds their files. Each case needs root and its tools; without them it skips and says why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "support/error_lines.hpp"
#include "support/process.hpp"
#include "support/small_disk.hpp"
#include "support/test_support.hpp"

namespace vandrel {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::REFUSED_AS_INPUT;
using testing::REFUSED_AS_KEY;
using testing::run_program;
using testing::RunResult;
using testing::write_file;

constexpr std::string_view ALIKE_AS_INPUT =
    "Error: Custom { kind: InvalidInput, error: \"OUTPUT and INPUT look like the same file (the "
    "same size, and the same inode number or bytes, on a file system that cannot say what holds "
    "them); refusing to overwrite the input\" }\n";
constexpr std::string_view ALIKE_AS_KEY =
    "Error: Custom { kind: InvalidInput, error: \"OUTPUT and KEY look like the same file (the "
    "same size, and the same inode number or bytes, on a file system that cannot say what holds "
    "them); refusing to overwrite the key\" }\n";

// Sparse images of the sizes their file systems need at the least.
constexpr off_t EXT4_IMAGE_BYTES = off_t{16} << 20;
constexpr off_t XFS_IMAGE_BYTES = off_t{320} << 20;
constexpr off_t BTRFS_IMAGE_BYTES = off_t{128} << 20;
constexpr off_t LOG_IMAGE_BYTES = off_t{64} << 20;

class StorageRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
    if (!testing::have_command("losetup")) GTEST_SKIP() << "losetup is not installed";
    write_file(key, testing::fixture_key_file());
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
      plaintext[i] = static_cast<std::uint8_t>(i * 31 + i / 997);
    }
    write_file(plain, plaintext);
    ASSERT_EQ(run_program({"encrypt", plain, cipher, key}).status, 0);
  }

  // An empty sparse file of `bytes`.
  std::string image(const std::string& name, off_t bytes) const {
    std::string path = dir.path(name);
    write_file(path, {});
    EXPECT_EQ(::truncate(path.c_str(), bytes), 0);
    return path;
  }

  // INPUT, KEY and a ciphertext in `directory`.
  void fill(const std::string& directory) const {
    write_file(directory + "/plain", plaintext);
    write_file(directory + "/k", read_file(key));
    write_file(directory + "/c.vc", read_file(cipher));
  }

  // Runs `arguments` and expects the refusal `error`, with every file named in them that existed
  // before unchanged (a device's first bytes included).
  void expect_refused(const std::vector<std::string>& arguments, std::string_view error) const {
    SCOPED_TRACE(arguments[0] + " " + arguments[1] + " " + arguments[2] + " " + arguments[3]);
    std::vector<std::optional<Bytes>> before;
    for (std::size_t i = 1; i < arguments.size(); ++i) before.push_back(head_of(arguments[i]));
    const RunResult result = run_program(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, error);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      EXPECT_TRUE(head_of(arguments[i]) == before[i - 1]) << arguments[i] << " changed";
    }
  }

  void expect_runs(const std::vector<std::string>& arguments) const {
    SCOPED_TRACE(arguments[0] + " " + arguments[1] + " " + arguments[2] + " " + arguments[3]);
    const RunResult result = run_program(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
  }

  // The first 64 KiB of a file or device, where it can be read.
  static std::optional<Bytes> head_of(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    Bytes bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
  }

  testing::TempDir dir;
  const std::string key = dir.path("k.key");
  const std::string plain = dir.path("plain");
  const std::string cipher = dir.path("c.vc");
  Bytes plaintext = Bytes(3000);
};

// A file system in an image that holds INPUT and KEY: OUTPUT the image by a second loop device
// (ext4, XFS), or the image of a btrfs, whose files have device numbers of no block device (at
// its top level and in a subvolume).
TEST_F(StorageRootTest, ASecondLoopDeviceOrABtrfsImageHoldsTheInput) {
  for (const char* type : {"ext4", "xfs"}) {
    SCOPED_TRACE(type);
    const std::string disk =
        image(std::string(type) + ".img", *type == 'x' ? XFS_IMAGE_BYTES : EXT4_IMAGE_BYTES);
    if (!testing::make_file_system(type, disk)) GTEST_SKIP() << "mkfs." << type << " failed";
    const testing::LoopDevice mounted_by(disk, dir.path("listing"));
    ASSERT_FALSE(mounted_by.path().empty());
    const std::string mnt = dir.path(std::string(type) + "-mnt");
    const testing::SmallDisk fs(mnt, type, "", mounted_by.path());
    ASSERT_TRUE(fs.mounted()) << fs.refusal();
    fill(mnt);
    const testing::LoopDevice second(disk, dir.path("listing"));
    ASSERT_FALSE(second.path().empty());
    expect_refused({"encrypt", mnt + "/plain", second.path(), mnt + "/k"}, REFUSED_AS_INPUT);
    expect_refused({"decrypt", mnt + "/c.vc", second.path(), mnt + "/k"}, REFUSED_AS_INPUT);
    expect_refused({"encrypt", plain, second.path(), mnt + "/k"}, REFUSED_AS_KEY);
    expect_runs({"encrypt", mnt + "/plain", mnt + "/out.vc", mnt + "/k"});
  }

  const std::string disk = image("btrfs.img", BTRFS_IMAGE_BYTES);
  if (!testing::make_file_system("btrfs", disk)) GTEST_SKIP() << "mkfs.btrfs failed";
  const testing::LoopDevice device(disk, dir.path("listing"));
  const std::string mnt = dir.path("btrfs-mnt");
  const testing::SmallDisk fs(mnt, "btrfs", "", device.path());
  ASSERT_TRUE(fs.mounted()) << fs.refusal();
  ASSERT_EQ(std::system(
                testing::with_system_path("btrfs -q subvolume create '" + mnt + "/sub' >/dev/null")
                    .c_str()),
            0);
  for (const std::string& where : {mnt, mnt + "/sub"}) {
    fill(where);
    expect_refused({"encrypt", where + "/plain", disk, key}, REFUSED_AS_INPUT);
    expect_refused({"decrypt", cipher, disk, where + "/k"}, REFUSED_AS_KEY);
    expect_runs({"encrypt", where + "/plain", where + "/out.vc", where + "/k"});
  }
}

// A file system on two devices: OUTPUT the image of its ext4 journal or of its XFS log, or the
// loop device of either.
TEST_F(StorageRootTest, TheJournalOrLogOfAFileSystemHoldsItsFiles) {
  {
    const std::string journal = image("journal.img", LOG_IMAGE_BYTES);
    const std::string data = image("data.img", EXT4_IMAGE_BYTES);
    const testing::LoopDevice journal_device(journal, dir.path("listing"));
    const testing::LoopDevice data_device(data, dir.path("listing"));
    ASSERT_FALSE(journal_device.path().empty());
    if (!testing::make_file_system("ext4", journal_device.path(), "-O journal_dev -b 4096") ||
        !testing::make_file_system("ext4", data_device.path(),
                                   "-b 4096 -J device=" + journal_device.path())) {
      GTEST_SKIP() << "mkfs.ext4 could not make an external journal";
    }
    const std::string mnt = dir.path("ext4-mnt");
    const testing::SmallDisk fs(mnt, "ext4", "", data_device.path());
    ASSERT_TRUE(fs.mounted()) << fs.refusal();
    fill(mnt);
    expect_refused({"encrypt", mnt + "/plain", journal, key}, REFUSED_AS_INPUT);
    expect_refused({"encrypt", plain, journal_device.path(), mnt + "/k"}, REFUSED_AS_KEY);
  }
  const std::string log = image("log.img", LOG_IMAGE_BYTES);
  const std::string data = image("xfs.img", XFS_IMAGE_BYTES);
  const testing::LoopDevice log_device(log, dir.path("listing"));
  const testing::LoopDevice data_device(data, dir.path("listing"));
  if (!testing::make_file_system("xfs", data_device.path(), "-l logdev=" + log_device.path())) {
    GTEST_SKIP() << "mkfs.xfs could not make an external log";
  }
  const std::string mnt = dir.path("xfs-mnt");
  const testing::SmallDisk fs(mnt, "xfs", "logdev=" + log_device.path(), data_device.path());
  ASSERT_TRUE(fs.mounted()) << fs.refusal();
  fill(mnt);
  expect_refused({"decrypt", mnt + "/c.vc", log, mnt + "/k"}, REFUSED_AS_INPUT);
  expect_refused({"encrypt", plain, log_device.path(), mnt + "/k"}, REFUSED_AS_KEY);
}

// Overlays: an image in a lower layer, loop-mounted through the overlay (which copies it up); a
// loop device over an overlay's file, with INPUT named through its upper layer; a renamed file
// whose data stays in the lower layer (metacopy, redirect_dir); an overlay whose lower layer is an
// overlay.
TEST_F(StorageRootTest, OverlaysAreFollowedThroughTheirLayers) {
  const auto overlay = [&](const std::string& name, const std::string& lower,
                           const std::string& extra) {
    const std::string upper = dir.path(name + "-upper");
    const std::string work = dir.path(name + "-work");
    ::mkdir(upper.c_str(), 0700);
    ::mkdir(work.c_str(), 0700);
    return std::make_unique<testing::SmallDisk>(
        dir.path(name), "overlay",
        "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work + extra, "overlay");
  };
  const std::string lower = dir.path("lower");
  ASSERT_EQ(::mkdir(lower.c_str(), 0700), 0);
  const std::string disk = lower + "/disk.img";
  write_file(disk, {});
  ASSERT_EQ(::truncate(disk.c_str(), EXT4_IMAGE_BYTES), 0);
  if (!testing::make_file_system("ext4", disk)) GTEST_SKIP() << "mkfs.ext4 failed";
  fill(lower);
  const auto merged = overlay("merged", lower, "");
  if (!merged->mounted()) GTEST_SKIP() << merged->refusal();
  const std::string mg = dir.path("merged");
  const std::string upper = dir.path("merged-upper");
  {
    const testing::LoopDevice device(mg + "/disk.img", dir.path("listing"));
    ASSERT_FALSE(device.path().empty());
    const std::string mnt = dir.path("in-image");
    const testing::SmallDisk fs(mnt, "ext4", "", device.path());
    ASSERT_TRUE(fs.mounted()) << fs.refusal();
    fill(mnt);
    for (const std::string& copy : {upper + "/disk.img", disk}) {
      expect_refused({"encrypt", mnt + "/plain", copy, mnt + "/k"}, REFUSED_AS_INPUT);
    }
  }
  write_file(mg + "/new.vc", read_file(cipher));  // in the upper layer alone
  {
    const testing::LoopDevice device(mg + "/new.vc", dir.path("listing"));
    ASSERT_FALSE(device.path().empty());
    expect_refused({"decrypt", upper + "/new.vc", device.path(), key}, REFUSED_AS_INPUT);
  }
  {
    const testing::LoopDevice device(mg + "/plain", dir.path("listing"));  // copies it up
    ASSERT_FALSE(device.path().empty());
    expect_refused({"encrypt", upper + "/plain", device.path(), key}, REFUSED_AS_INPUT);
  }

  const std::string lower2 = dir.path("lower2");
  ASSERT_EQ(::mkdir(lower2.c_str(), 0700), 0);
  fill(lower2);
  const auto renaming = overlay("renaming", lower2, ",metacopy=on,redirect_dir=on");
  if (!renaming->mounted()) GTEST_SKIP() << renaming->refusal();
  const std::string rn = dir.path("renaming");
  ASSERT_EQ(::chmod((rn + "/plain").c_str(), 0640), 0);
  ASSERT_EQ(std::rename((rn + "/plain").c_str(), (rn + "/renamed").c_str()), 0);
  ASSERT_EQ(std::rename((rn + "/k").c_str(), (rn + "/k2").c_str()), 0);
  expect_refused({"encrypt", rn + "/renamed", lower2 + "/plain", rn + "/k2"}, REFUSED_AS_INPUT);
  expect_refused({"encrypt", rn + "/renamed", lower2 + "/k", rn + "/k2"}, REFUSED_AS_KEY);

  const auto top = overlay("top", mg, "");
  ASSERT_TRUE(top->mounted()) << top->refusal();
  const std::string tp = dir.path("top");
  expect_refused({"encrypt", tp + "/plain", lower + "/plain", tp + "/k"}, REFUSED_AS_INPUT);
  expect_refused({"decrypt", tp + "/c.vc", lower + "/k", tp + "/k"}, REFUSED_AS_KEY);
  expect_runs({"encrypt", tp + "/plain", tp + "/out.vc", tp + "/k"});
}

// An image on a mount of another mount namespace (a container's), reached through
// /proc/PID/root: the loop device names it by a path of that namespace, which here names a decoy.
TEST_F(StorageRootTest, AnImageOfAnotherMountNamespaceHoldsTheInput) {
  if (!testing::have_command("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
  const std::string theirs = dir.path("theirs");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  write_file(theirs + "/disk.img", testing::bytes_of("a decoy of the same name"));
  const std::string listing = dir.path("listing");
  const testing::OtherNamespace container(
      "mount -t tmpfs none '" + theirs + "' && truncate -s 16M '" + theirs +
          "/disk.img' && mkfs.ext4 -q '" + theirs + "/disk.img' && losetup --find --show '" +
          theirs + "/disk.img' > '" + listing + ".part' && mv '" + listing + ".part' '" + listing +
          "'",
      listing);
  ASSERT_TRUE(container.ready());
  const Bytes name = read_file(listing);
  const std::string device(name.begin(), name.end() - 1);
  struct Detach {
    std::string device;
    ~Detach() {
      static_cast<void>(std::system(testing::with_system_path("losetup -d " + device).c_str()));
    }
  } const detach{device};
  const std::string mnt = dir.path("mnt");
  const testing::SmallDisk fs(mnt, "ext4", "", device);
  ASSERT_TRUE(fs.mounted()) << fs.refusal();
  fill(mnt);
  expect_refused({"encrypt", mnt + "/plain", container.root() + theirs + "/disk.img", mnt + "/k"},
                 REFUSED_AS_INPUT);
}

// FUSE views (bindfs, fuse-overlayfs) give no account of what holds their files: a file that has
// the same size and inode number, or the same bytes, as INPUT or KEY is taken for it. A view's
// other files stay writable.
TEST_F(StorageRootTest, FuseViewsThatLookLikeInputOrKeyAreRefused) {
  const std::string src = dir.path("src");
  ASSERT_EQ(::mkdir(src.c_str(), 0700), 0);
  fill(src);
  const std::string fb = dir.path("fb");
  const testing::FuseMount bind(fb, {"bindfs", "-f", src, fb});
  if (!bind.mounted()) GTEST_SKIP() << bind.refusal();
  expect_refused({"encrypt", fb + "/plain", src + "/plain", fb + "/k"}, ALIKE_AS_INPUT);
  expect_refused({"encrypt", src + "/plain", fb + "/plain", src + "/k"}, ALIKE_AS_INPUT);
  expect_refused({"encrypt", src + "/plain", fb + "/k", src + "/k"}, ALIKE_AS_KEY);
  expect_refused({"decrypt", src + "/c.vc", fb + "/k", src + "/k"}, ALIKE_AS_KEY);
  expect_runs({"encrypt", fb + "/plain", fb + "/out.vc", fb + "/k"});

  const std::string upper = dir.path("fo-upper");
  const std::string work = dir.path("fo-work");
  ASSERT_EQ(::mkdir(upper.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  const std::string fo = dir.path("fo");
  const testing::FuseMount overlay(
      fo, {"fuse-overlayfs", "-f", "-o",
           "lowerdir=" + src + ",upperdir=" + upper + ",workdir=" + work, fo});
  if (!overlay.mounted()) GTEST_SKIP() << overlay.refusal();
  expect_refused({"encrypt", fo + "/plain", src + "/plain", fo + "/k"}, ALIKE_AS_INPUT);
  expect_refused({"encrypt", src + "/plain", fo + "/k", src + "/k"}, ALIKE_AS_KEY);
}

}  // namespace
}  // namespace vandrel
