#include "main/confinement.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "io/file_descriptor.hpp"

namespace vandrel {
namespace {

// The system calls a confined run makes, and nothing else, each for a reason:
//   - the three open files: read, pread64 (decrypt's look over its INPUT), write, lseek, close;
//     fstatfs and the status of an open descriptor (fstat; never newfstatat, which also looks up
//     paths), their room and size (fallocate, ftruncate);
//   - the seed of encrypt and genkey: getrandom;
//   - the clock, where the vDSO does not serve it, and a sleep: decrypt's look waits for the clock
//     to pass INPUT's last change (clock_gettime, clock_nanosleep);
//   - memory: brk, mmap and mprotect (checked), munmap, mremap, madvise;
//   - threads: clone (checked), futex, set_robust_list, rseq, sched_yield, gettid, getpid, exit;
//   - signals: rt_sigaction and rt_sigprocmask (a stop gives back encrypt's room, then is raised
//     again with tgkill, checked), rt_sigreturn and restart_syscall (the kernel's side of a
//     handler);
//   - the end: exit_group.
// Those marked checked are allowed only with the arguments that ALLOWED_WITH_CHECKS names.
constexpr std::array ALLOWED_AS_THEY_ARE = {
    SYS_read,
    SYS_pread64,
    SYS_write,
    SYS_lseek,
    SYS_close,
    SYS_fstat,
    SYS_fstatfs,
    SYS_fallocate,
    SYS_ftruncate,
    SYS_getrandom,
    SYS_clock_gettime,
    SYS_clock_nanosleep,
    SYS_brk,
    SYS_munmap,
    SYS_mremap,
    SYS_madvise,
    SYS_futex,
    SYS_set_robust_list,
    SYS_rseq,
    SYS_sched_yield,
    SYS_gettid,
    SYS_getpid,
    SYS_exit,
    SYS_rt_sigaction,
    SYS_rt_sigprocmask,
    SYS_rt_sigreturn,
    SYS_restart_syscall,
    SYS_exit_group,
};
// How a checked call's argument is judged: its low 32 bits (all that the kernel reads of the int
// and unsigned arguments checked here).
enum class Check {
  WithoutBits,  // none of `value`'s bits set
  WithBits,     // some of `value`'s bits set
  ThisProcess,  // equal to this process's id
};

struct CheckedCall {
  long call;
  std::size_t argument;
  Check check;
  std::uint32_t value;
};

// The calls allowed only with checked arguments: the one table that the filter is built from and
// that confined_system_calls lists.
constexpr std::array ALLOWED_WITH_CHECKS = {
    // No new executable memory: the program maps none once confined.
    CheckedCall{SYS_mmap, 2, Check::WithoutBits, PROT_EXEC},
    CheckedCall{SYS_mprotect, 2, Check::WithoutBits, PROT_EXEC},
    // Threads only: a new process could do what this one may not see coming.
    CheckedCall{SYS_clone, 0, Check::WithBits, CLONE_THREAD},
    // Signals to this process only (raise() sends them with tgkill).
    CheckedCall{SYS_tgkill, 0, Check::ThisProcess, 0},
};

#ifdef VANDREL_CONFINE

// Closes every descriptor but 0 to 2 and those in `kept`: what a parent leaked (a socket, a
// file opened without close-on-exec) is then out of reach of a flaw in the confined run.
void close_all_but(std::span<const int> kept) {
  std::vector<int> open_ones = {0, 1, 2};
  open_ones.insert(open_ones.end(), kept.begin(), kept.end());
  close_all_descriptors_but(open_ones);
}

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

constexpr std::uint32_t X32_SYSCALL_BIT = 0x40000000;

// A classic BPF program for seccomp, written top to bottom. Each check of an argument is a short
// block that ends in answers of its own, so that no jump spans more than a few instructions.
class FilterProgram {
 public:
  void load_architecture() { load(offsetof(seccomp_data, arch)); }
  void load_call() { load(offsetof(seccomp_data, nr)); }
  // The low 32 bits of argument `index` (x86-64 is little-endian): all that the kernel reads of
  // the int and unsigned arguments checked here.
  void load_argument(std::size_t index) {
    load(static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index));
  }

  // The next instruction runs only where the value loaded `condition`s `k` (BPF_JEQ: equals it,
  // BPF_JGE: is at least it, BPF_JSET: has any of its bits); else the one after it.
  void when(std::uint16_t condition, std::uint32_t k) { jump(condition, k, 0, 1); }
  // The next instruction runs only where it does not.
  void unless(std::uint16_t condition, std::uint32_t k) { jump(condition, k, 1, 0); }
  // The next `count` instructions run only where the value loaded equals `k`.
  void block_when_equal(std::uint32_t k, std::uint8_t count) { jump(BPF_JEQ, k, 0, count); }

  void answer(std::uint32_t action) { program_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }

  // Installs the program for this thread and those it starts; best effort.
  void install() {
    const sock_fprog filter{static_cast<unsigned short>(program_.size()), program_.data()};
    static_cast<void>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &filter));
  }

 private:
  void load(std::uint32_t offset) {
    program_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset));
  }
  void jump(std::uint16_t condition, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false) {
    program_.push_back(BPF_JUMP(BPF_JMP | condition | BPF_K, k, if_true, if_false));
  }

  std::vector<sock_filter> program_;
};

constexpr std::uint32_t ALLOW = SECCOMP_RET_ALLOW;
constexpr std::uint32_t REFUSE = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
// clone3 answers ENOSYS: the C library then starts its threads with clone, whose flags the
// filter can see (clone3 passes them in memory).
constexpr std::uint32_t ABSENT = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

// A block that answers a checked call where it is entered: four instructions, the argument
// loaded, judged, and the two answers; past it the call number is still loaded.
void allow_checked(FilterProgram& filter, const CheckedCall& checked) {
  constexpr std::uint8_t BLOCK = 4;
  filter.block_when_equal(static_cast<std::uint32_t>(checked.call), BLOCK);
  filter.load_argument(checked.argument);
  switch (checked.check) {
    case Check::WithoutBits:
      filter.when(BPF_JSET, checked.value);
      filter.answer(REFUSE);
      filter.answer(ALLOW);
      return;
    case Check::WithBits: filter.when(BPF_JSET, checked.value); break;
    case Check::ThisProcess: filter.when(BPF_JEQ, static_cast<std::uint32_t>(::getpid())); break;
  }
  filter.answer(ALLOW);
  filter.answer(REFUSE);
}

void install_seccomp_filter() {
  FilterProgram filter;
  // Only x86-64 calls are judged; another architecture's (int 0x80) is refused whole, and so is
  // the x32 numbering of the same calls.
  filter.load_architecture();
  filter.unless(BPF_JEQ, AUDIT_ARCH_X86_64);
  filter.answer(REFUSE);
  filter.load_call();
  filter.when(BPF_JGE, X32_SYSCALL_BIT);
  filter.answer(REFUSE);
  filter.when(BPF_JEQ, SYS_clone3);
  filter.answer(ABSENT);

  for (const CheckedCall& checked : ALLOWED_WITH_CHECKS) allow_checked(filter, checked);

  for (const long call : ALLOWED_AS_THEY_ARE) {
    filter.when(BPF_JEQ, static_cast<std::uint32_t>(call));
    filter.answer(ALLOW);
  }
  filter.answer(REFUSE);
  filter.install();
}

#endif

}  // namespace

std::vector<long> confined_system_calls() {
  std::vector<long> calls(ALLOWED_AS_THEY_ARE.begin(), ALLOWED_AS_THEY_ARE.end());
  for (const CheckedCall& checked : ALLOWED_WITH_CHECKS) calls.push_back(checked.call);
  return calls;
}

bool confinement_built() {
#ifdef VANDREL_CONFINE
  return true;
#else
  return false;
#endif
}

void confine_process(std::span<const int> kept) {
#ifdef VANDREL_CONFINE
  close_all_but(kept);
  // Without it neither Landlock nor seccomp may be entered by an ordinary user.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
  restrict_with_landlock();
  install_seccomp_filter();
#else
  static_cast<void>(kept);
#endif
}

}  // namespace vandrel
