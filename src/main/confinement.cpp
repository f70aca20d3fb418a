#include "main/confinement.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vandrel {
namespace {

#ifdef VANDREL_CONFINE

// Landlock's interface, spelled out here: the system headers may predate the kernel's ABI.
struct LandlockRuleset {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;  // ABI 4 on
  std::uint64_t scoped;              // ABI 6 on
};
constexpr unsigned LANDLOCK_VERSION_QUERY = 1U << 0;
constexpr long SYSCALL_LANDLOCK_CREATE_RULESET = 444;
constexpr long SYSCALL_LANDLOCK_RESTRICT_SELF = 446;

// The filesystem rights each ABI knows: EXECUTE to MAKE_SYM (1), REFER (2), TRUNCATE (3),
// IOCTL_DEV (5).
std::uint64_t filesystem_rights(long abi) {
  std::uint64_t rights = (std::uint64_t{1} << 13) - 1;
  if (abi >= 2) rights |= std::uint64_t{1} << 13;
  if (abi >= 3) rights |= std::uint64_t{1} << 14;
  if (abi >= 5) rights |= std::uint64_t{1} << 15;
  return rights;
}
constexpr std::uint64_t NET_BIND_AND_CONNECT_TCP = 0x3;         // ABI 4
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_AND_SIGNALS = 0x3;  // ABI 6

void restrict_with_landlock() {
  const long abi = ::syscall(SYSCALL_LANDLOCK_CREATE_RULESET, nullptr, 0, LANDLOCK_VERSION_QUERY);
  if (abi < 1) return;  // no Landlock in this kernel, or switched off
  LandlockRuleset ruleset{filesystem_rights(abi), 0, 0};
  std::size_t size = offsetof(LandlockRuleset, handled_access_net);
  if (abi >= 4) {
    ruleset.handled_access_net = NET_BIND_AND_CONNECT_TCP;
    size = offsetof(LandlockRuleset, scoped);
  }
  if (abi >= 6) {
    ruleset.scoped = SCOPE_ABSTRACT_UNIX_AND_SIGNALS;
    size = sizeof ruleset;
  }
  const long fd = ::syscall(SYSCALL_LANDLOCK_CREATE_RULESET, &ruleset, size, 0U);
  if (fd < 0) return;
  // No rule is added: nothing is allowed of what the ruleset handles.
  static_cast<void>(::syscall(SYSCALL_LANDLOCK_RESTRICT_SELF, fd, 0U));
  ::close(static_cast<int>(fd));
}

// The system calls a confined run never makes, refused with EPERM.
constexpr std::array REFUSED = {
    SYS_execve,
    SYS_execveat,
    SYS_open,
    SYS_openat,
    SYS_openat2,
    SYS_creat,
    SYS_open_by_handle_at,
    SYS_name_to_handle_at,
    SYS_socket,
    SYS_socketpair,
    SYS_connect,
    SYS_bind,
    SYS_listen,
    SYS_accept,
    SYS_accept4,
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_pidfd_getfd,
    SYS_mount,
    SYS_umount2,
    SYS_open_tree,
    SYS_move_mount,
    SYS_fsopen,
    SYS_fsconfig,
    SYS_fsmount,
    SYS_fspick,
    SYS_unshare,
    SYS_setns,
    SYS_bpf,
    SYS_io_uring_setup,
    SYS_memfd_create,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
    SYS_personality,
    SYS_userfaultfd,
    SYS_perf_event_open,
};

constexpr std::uint32_t X32_SYSCALL_BIT = 0x40000000;

sock_filter statement(std::uint16_t code, std::uint32_t k) { return BPF_STMT(code, k); }
sock_filter jump_if_equal(std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, if_true, if_false);
}
sock_filter answer(std::uint32_t action) { return BPF_STMT(BPF_RET | BPF_K, action); }

void install_seccomp_filter() {
  const std::uint32_t refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  std::vector<sock_filter> program = {
      // Only x86-64 calls are judged; another architecture's (int 0x80) is refused whole.
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      jump_if_equal(AUDIT_ARCH_X86_64, 1, 0),
      answer(refuse),
      statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // The x32 numbering of the same calls is refused too.
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, X32_SYSCALL_BIT, 0, 1),
      answer(refuse),
      jump_if_equal(SYS_clone3, 0, 1),
      answer(SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
  };
  for (const long call : REFUSED) {
    program.push_back(jump_if_equal(static_cast<std::uint32_t>(call), 0, 1));
    program.push_back(answer(refuse));
  }
  program.push_back(answer(SECCOMP_RET_ALLOW));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  static_cast<void>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &filter));
}

#endif

}  // namespace

bool confinement_built() {
#ifdef VANDREL_CONFINE
  return true;
#else
  return false;
#endif
}

void confine_process() {
#ifdef VANDREL_CONFINE
  // Without it neither Landlock nor seccomp may be entered by an ordinary user.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
  restrict_with_landlock();
  install_seccomp_filter();
#endif
}

}  // namespace vandrel
