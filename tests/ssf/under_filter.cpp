// Runs a command under a seccomp filter of execveat's flags, as a
// container runtime's may be: with "known-flags" a call with any flag but
// AT_EMPTY_PATH and AT_SYMLINK_NOFOLLOW is refused (EPERM), with
// "empty-path" a call whose flags are AT_EMPTY_PATH alone. Every other call
// is allowed. Written for x86-64 and aarch64.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "no filter is written for this machine"
#endif

// Where the low half of execveat's flags (its fifth argument) is.
constexpr unsigned kFlags = offsetof(seccomp_data, args) + 4 * sizeof(__u64) +
                            (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : sizeof(__u32));

sock_filter Statement(unsigned short code, unsigned value) { return BPF_STMT(code, value); }
sock_filter Jump(unsigned short code, unsigned value, unsigned char yes, unsigned char no) {
  return BPF_JUMP(code, value, yes, no);
}

}  // namespace

int main(int argc, char** argv) {
  const bool knownFlags = argc > 2 && std::strcmp(argv[1], "known-flags") == 0;
  if (argc < 3 || (!knownFlags && std::strcmp(argv[1], "empty-path") != 0)) {
    std::fprintf(stderr, "usage: under_filter known-flags|empty-path COMMAND [ARGUMENT...]\n");
    return 2;
  }
  // The refusing test: a flag outside those known, or AT_EMPTY_PATH alone.
  const sock_filter refusing = knownFlags ? Jump(BPF_JMP | BPF_JSET | BPF_K, ~unsigned{AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW}, 0, 1)
                                          : Jump(BPF_JMP | BPF_JEQ | BPF_K, AT_EMPTY_PATH, 0, 1);
  sock_filter statements[] = {
      Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, 5),
      Statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      Jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 0, 3),
      Statement(BPF_LD | BPF_W | BPF_ABS, kFlags),
      refusing,
      Statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      Statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{sizeof statements / sizeof statements[0], statements};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("under_filter: the filter cannot be set");
    return 2;
  }
  execvp(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
