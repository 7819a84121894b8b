// A scratch system root for a fuzz target, and a fence that keeps the target's writes inside it.
//
// The targets that load configurations run actions' loading and the configuration-file
// generation, which create, move and delete files at paths the input names: "C:\...", "Z:\..."
// (the host's root) or a host path as it stands. A fuzzer finds such paths quickly, so the
// process confines its own file-system writes with Landlock before the first input; a kernel
// without Landlock stops the target rather than let it write anywhere.
#pragma once

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/sysroot.h"

namespace fuzz_support {

// Every write-like right of the file system that the running kernel's Landlock knows.
inline std::uint64_t WriteRights(long abi) {
    std::uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                           LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                           LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                           LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                           LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
    if (abi >= 2) {
        rights |= LANDLOCK_ACCESS_FS_REFER;
    }
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
    if (abi >= 3) {
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    }
#endif
    return rights;
}

[[noreturn]] inline void Refuse(const std::string& why) {
    std::fprintf(stderr, "fuzz sandbox: %s\n", why.c_str());
    std::abort();
}

// Allows writes only beneath the folders (reads stay open). Aborts when that cannot be done.
inline void ConfineWritesTo(const std::vector<std::string>& folders) {
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        Refuse("this kernel has no Landlock; the target would write wherever its input says");
    }
    const std::uint64_t rights = WriteRights(abi);
    landlock_ruleset_attr ruleset{};
    ruleset.handled_access_fs = rights;
    const int rulesetFd =
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
    if (rulesetFd < 0) {
        Refuse("cannot create a Landlock rule set");
    }
    for (const std::string& folder : folders) {
        const int fd = open(folder.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            Refuse("cannot open " + folder);
        }
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = rights;
        beneath.parent_fd = fd;
        if (syscall(SYS_landlock_add_rule, rulesetFd, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) !=
            0) {
            Refuse("cannot allow writes beneath " + folder);
        }
        close(fd);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_landlock_restrict_self, rulesetFd, 0) != 0) {
        Refuse("cannot restrict this process");
    }
    close(rulesetFd);
}

// Makes and uses a new system root in a scratch folder under TMPDIR (else /tmp), and confines
// writes to that folder and to those named in MARNOCK_FUZZ_WRITABLE (colon-separated: the
// corpus and artifact folders libFuzzer writes to). Returns the scratch folder.
inline std::string UseSandboxedSysroot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/marnock-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        Refuse("cannot make a scratch folder");
    }
    platform::UseSysroot(pattern + "/sysroot");
    platform::EnsureSysroot();
    std::vector<std::string> writable = {pattern};
    if (const char* extra = std::getenv("MARNOCK_FUZZ_WRITABLE")) {
        std::string list = extra;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(':', start), list.size());
            if (end > start) {
                writable.push_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    ConfineWritesTo(writable);
    return pattern;
}

}  // namespace fuzz_support
