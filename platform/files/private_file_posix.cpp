// Files and folders that only this account may have written.
#include "platform/files/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/host_file_posix.h"

namespace platform {
namespace {

// What makes an owned object private beside its type, or empty when nothing does.
std::string WhyNotPrivate(const struct stat& st) {
    // Compares with the effective user id, so a program running with another effective account is
    // judged against that account.
    if (st.st_uid != geteuid()) {
        return "it belongs to account " + std::to_string(st.st_uid) + ", not to account " +
               std::to_string(geteuid()) + " that runs this program";
    }
    // Only group and other write bits matter here. Read and execute bits for others do not make an
    // object foreign.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "other accounts may write to it";
    }
    return {};
}

// An empty problem means private. Otherwise the object is foreign, and the problem is stored in
// *why when the caller gave one.
Ownership Judge(const std::string& problem, std::string* why) {
    if (problem.empty()) {
        return Ownership::kPrivate;
    }
    if (why != nullptr) {
        *why = problem;
    }
    return Ownership::kForeign;
}

Ownership Missing(int err, std::string* why) {
    if (why != nullptr) {
        *why = std::strerror(err);
    }
    return Ownership::kMissing;
}

}  // namespace

Ownership CheckPrivateFolder(const std::string& hostPath, std::string* why) {
    // O_PATH with O_NOFOLLOW opens a final link itself instead of its target. fstat then reports
    // it as a link, and every check uses this descriptor rather than the path again.
    const host::Fd folder(::open(hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.IsOpen() || fstat(folder.Get(), &st) != 0) {
        return Missing(errno, why);
    }
    if (!S_ISDIR(st.st_mode)) {
        return Judge(S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a folder", why);
    }
    return Judge(WhyNotPrivate(st), why);
}

Ownership ReadPrivateFile(const std::string& hostPath, std::string& bytes, std::string* why) {
    bytes.clear();
    // Non-blocking: a pipe put in the file's place must not hold the reader up.
    const host::Fd file(
        ::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen()) {
        // O_NOFOLLOW makes open fail with ELOOP on a link. That is reported as foreign, not
        // missing.
        if (errno == ELOOP) {
            return Judge("it is a symbolic link", why);
        }
        return Missing(errno, why);
    }
    struct stat st {};
    if (fstat(file.Get(), &st) != 0) {
        return Missing(errno, why);
    }
    // Folders, pipes and devices are refused before anything is read.
    if (!S_ISREG(st.st_mode)) {
        return Judge("it is not a regular file", why);
    }
    std::string problem = WhyNotPrivate(st);
    // A second hard link would let the file be reached and changed through a name outside the
    // checked place.
    if (problem.empty() && st.st_nlink != 1) {
        problem = "another name leads to the same file";
    }
    if (!problem.empty()) {
        return Judge(problem, why);
    }
    // Reads in 64 KiB blocks until end of file, and retries reads cut short by a signal.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // On a read error the part already read is dropped, so bytes is never a partial file.
            bytes.clear();
            return Missing(errno, why);
        }
        if (got == 0) {
            return Ownership::kPrivate;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace platform
