// Runs a program with renameat2 refused as some file systems and sandboxes refuse it:
//   refuse_renames flags <errno> <program> [words...]  any call with flags fails with errno
//                                                      (as NFS and many FUSE file systems do)
//   refuse_renames all <errno> <program> [words...]    every call fails with errno (a
//                                                      sandbox without the call)
// A seccomp filter does it, so the program meets the refusal from the kernel itself. Exit
// 77 where the filter cannot be had here (another processor, no seccomp).

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr int kUnavailable = 77;

#if defined(__x86_64__)
constexpr unsigned kNativeArchitecture = AUDIT_ARCH_X86_64;
#else
constexpr unsigned kNativeArchitecture = 0; // plain renames are renameat2 there too: not refused alone
#endif

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: refuse_renames flags|all <errno> <program> [words...]\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    const int error = std::atoi(argv[2]);
    if ((mode != "flags" && mode != "all") || error <= 0 || error > 4095) {
        std::fprintf(stderr, "refuse_renames: bad mode or error number\n");
        return 2;
    }
    if (kNativeArchitecture == 0) {
        std::fprintf(stderr, "refuse_renames: not on this processor\n");
        return kUnavailable;
    }
    const auto refused = static_cast<unsigned>(SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
    // The low word of the fifth argument, the flags (little-endian).
    constexpr unsigned kFlagsOffset = offsetof(struct seccomp_data, args) + 4 * sizeof(__u64);
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
    };
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    if (mode == "flags") {
        // A call without flags goes through.
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlagsOffset));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, refused));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
        std::fprintf(stderr, "refuse_renames: no seccomp filter here: %s\n", std::strerror(errno));
        return kUnavailable;
    }
    ::execv(argv[3], argv + 3);
    std::fprintf(stderr, "refuse_renames: cannot run '%s': %s\n", argv[3], std::strerror(errno));
    return 127;
}
