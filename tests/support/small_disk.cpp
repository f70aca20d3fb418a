/*
 * Gives tests real file systems to work on: small or special mounts, loop devices, FUSE mounts and
 * a process in another mount namespace. Each is an object whose constructor sets it up and whose
 * destructor takes it down again. SmallDisk and FuseMount mount inside a private mount namespace
 * that the process enters at first use, and record a refusal instead of throwing where the system
 * does not let them.
 */
#include "support/small_disk.hpp"

#include <linux/magic.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/process.hpp"
#include "support/test_support.hpp"

namespace vandrel::testing {
namespace {

// Once per process: its own mount namespace, whose mounts do not reach the machine's.
bool own_mount_namespace() {
  // A static, so the attempt is made once and later calls get the same answer, a failure included.
  static const bool own = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // A new namespace starts with copies of the old mounts, and shared ones still pass new mounts
    // back; making the whole tree private stops that.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return own;
}

// Waits until `done` holds or `limit` passes; whether it held.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so a limit of 0 still checks once.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether `child` has ended (and is reaped); waits at most `limit`.
bool reaped(pid_t child, std::chrono::milliseconds limit) {
  return wait_until([&] { return ::waitpid(child, nullptr, WNOHANG) == child; }, limit);
}

void end_child(pid_t child) {
  // Guards kill below: a pid of 0 would signal the test's own process group, and -1 every process
  // it may signal.
  if (child <= 0) return;
  if (!reaped(child, std::chrono::milliseconds(0))) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

[[noreturn]] void exec_in_child(std::vector<std::string> words) {
  ::setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

// For example, 1048576 bytes become the tmpfs option "size=1048576".
SmallDisk::SmallDisk(const std::string& directory, std::size_t bytes)
    : SmallDisk(directory, "tmpfs", "size=" + std::to_string(bytes)) {}

// A file system without a device needs no real source, so its type stands in as the name.
SmallDisk::SmallDisk(const std::string& directory, const char* type, const std::string& options)
    : SmallDisk(directory, type, options, type) {}

SmallDisk::SmallDisk(const std::string& directory, const char* type, const std::string& options,
                     const std::string& source)
    : directory_(directory) {
  ::mkdir(directory.c_str(), 0700);
  if (!own_mount_namespace()) {
    refusal_ = "no mount namespace of the test's own: ";
    refusal_ += std::strerror(errno);
    return;
  }
  if (::mount(source.c_str(), directory.c_str(), type, MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    refusal_ = std::string("mounting a ") + type + " was refused: ";
    refusal_ += std::strerror(errno);
    return;
  }
  // Set last, so the destructor unmounts only what this object mounted.
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // A lazy unmount: it succeeds even while files there are still open.
  if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

}  // namespace vandrel::testing

namespace vandrel::testing {

LoopDevice::LoopDevice(const std::string& file, const std::string& listing) {
  // The paths stand in single quotes, so they must not contain one themselves.
  const std::string attach =
      with_system_path("losetup --find --show '" + file + "' > '" + listing + "' 2>/dev/null");
  if (std::system(attach.c_str()) != 0) return;
  const Bytes name = read_file(listing);
  // losetup prints the device and a newline, which is cut off: "/dev/loop7\n" gives "/dev/loop7".
  // After a failure the path stays empty, and the destructor detaches nothing.
  if (name.size() > 1) path_.assign(name.begin(), name.end() - 1);
}

LoopDevice::~LoopDevice() {
  if (!path_.empty()) {
    static_cast<void>(std::system(with_system_path("losetup --detach " + path_).c_str()));
  }
}

FuseMount::FuseMount(const std::string& directory, std::vector<std::string> command)
    : directory_(directory) {
  ::mkdir(directory.c_str(), 0700);
  if (!own_mount_namespace()) {
    refusal_ = "no mount namespace of the test's own";
    return;
  }
  if (!have_command(command.front().c_str())) {
    refusal_ = command.front() + " is not installed";
    return;
  }
  child_ = ::fork();
  if (child_ == 0) exec_in_child(std::move(command));
  // The mount appears some time after the fork, so the directory is polled until its type is FUSE.
  // A command that fails to start is noticed only when the ten seconds are over.
  const bool up = wait_until(
      [&] {
        struct statfs info {};
        return ::statfs(directory.c_str(), &info) == 0 &&
               static_cast<unsigned long>(info.f_type) == FUSE_SUPER_MAGIC;
      },
      std::chrono::seconds(10));
  if (!up) {
    refusal_ = command.front() + " could not mount a FUSE file system here";
    end_child(child_);
    // Already reaped, so the destructor must not wait for or signal this pid, which may belong to
    // another process by then.
    child_ = -1;
    return;
  }
  mounted_ = true;
}

FuseMount::~FuseMount() {
  // A plain unmount is tried first; the lazy one follows if that fails, as it does while the mount
  // is busy.
  if (mounted_ && ::umount2(directory_.c_str(), 0) != 0) {
    ::umount2(directory_.c_str(), MNT_DETACH);
  }
  // Unmounted, the file system's process ends by itself.
  if (child_ > 0 && !reaped(child_, std::chrono::seconds(5))) end_child(child_);
}

OtherNamespace::OtherNamespace(const std::string& script, const std::string& ready) {
  child_ = ::fork();
  if (child_ == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(126);
    }
    // The sleep keeps the namespace alive after the script, and exec gives it the shell's pid, so
    // killing child_ ends it too. The script has to create `ready` itself, and the file must not
    // exist beforehand, or the wait below ends too early.
    exec_in_child({"sh", "-c", script + " && exec sleep 600"});
  }
  ready_ = wait_until([&] { return ::access(ready.c_str(), F_OK) == 0; }, std::chrono::seconds(20));
}

OtherNamespace::~OtherNamespace() { end_child(child_); }

bool make_file_system(const std::string& type, const std::string& target,
                      const std::string& options) {
  // Overwriting without a question is -F for mkfs.ext4, while others such as mkfs.xfs and
  // mkfs.btrfs take -f.
  const std::string force = type == "ext4" ? "-F" : "-f";
  const std::string mkfs = "mkfs." + type;
  if (!have_command(mkfs.c_str())) return false;
  // `options` is left unquoted so that it can hold several words; the target is quoted as one.
  return std::system(with_system_path(mkfs + " -q " + force + " " + options + " '" + target +
                                      "' >/dev/null 2>&1")
                         .c_str()) == 0;
}

}  // namespace vandrel::testing
