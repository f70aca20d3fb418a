// Confinement of a command once it has opened its files: from then on a flaw in a reader of
// untrusted input (a key file, a ciphertext), in GMP or in a kernel can reach the three open files
// and nothing else, no other file, no network, no other process.
//
// First every descriptor but 0 to 2 and the command's own is closed: a socket or file a parent
// left open (a shell's `exec 8<>/dev/tcp/...`) would otherwise stay writable. Then, for the rest
// of the process, where the kernel offers each:
//   - no new privileges (PR_SET_NO_NEW_PRIVS), so nothing run later could gain any;
//   - Landlock: every filesystem right the kernel's ABI knows is handled and none is granted, so
//     no path can be opened, created, removed, renamed, linked, executed or truncated, while the
//     descriptors already open keep working (ftruncate included: a right taken at open time);
//     TCP bind and connect are refused (ABI 4 on); abstract Unix sockets and signals are scoped
//     to the process (ABI 6 on);
//   - a seccomp filter that allows only the system calls a confined run makes (see
//     confined_system_calls), some only with checked arguments: memory never executable, clone
//     only for a thread, signals only to this process. A file's status is had by fstat alone
//     (newfstatat looks up any path it is given, whatever its flags).
//     Every other call is refused with EPERM, so that a kernel without Landlock still holds the
//     process: no path can be opened, changed, removed or linked, no ioctl reaches a terminal,
//     no other process is signalled. clone3 answers ENOSYS, so that the C library creates
//     threads with clone. A refusal is an error, never a kill: a path of a library that nobody
//     traced fails as an error line, not a crash.
// Every step is best effort: a kernel without Landlock or seccomp, or a call that fails, leaves
// the process as it was, silently. Nothing a user sees changes.
//
// Built in unless the build turns it off (VANDREL_CONFINE=OFF: the sanitizer builds, whose
// run-time needs what confinement refuses).
#pragma once

#include <span>
#include <vector>

namespace vandrel {

// The system calls the seccomp filter allows, some of them with checked arguments.
std::vector<long> confined_system_calls();

// Whether this build confines at all.
bool confinement_built();

// Closes every descriptor above 2 but those in `kept`, then confines the rest of the process, as
// above. Call it after every file and every fact from the system that the run needs has been had
// (the processor count, the CPU quota, the CPU features).
void confine_process(std::span<const int> kept);

}  // namespace vandrel
