// Host-level file helpers shared inside the layer: descriptors, share locks, attributes, copies.
// Linux only: Windows provides share modes and attributes itself.
#pragma once

#include <sys/stat.h>
#include <cstdint>
#include <string>
#include <utility>

namespace platform::host {

// An owned file descriptor, closed when destroyed.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    void Reset(int fd = -1);
    // Gives up ownership without closing.
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Registers an open descriptor's access and share mode with the advisory locks every process of
// the layer takes on the file, and checks them against the other opens. False with the sharing
// violation set when the open conflicts. A file system without locks shares everything.
bool RegisterShare(int fd, unsigned access, unsigned share);

// Whether somebody holds the file open without letting others delete or rename it.
bool IsDeleteDenied(const std::string& hostPath);

// Read-only is a mode without any write bit.
inline bool IsReadOnlyMode(mode_t mode) {
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The attributes kept in the extended attribute (hidden, system, archive, temporary); 0 when
// none are stored or the file system keeps no extended attributes.
std::uint32_t ReadStoredAttributes(const std::string& hostPath);
// Stores them; clearing removes the extended attribute. A file system that refuses extended
// attributes counts as success: those attributes are then simply not kept.
bool WriteStoredAttributes(const std::string& hostPath, std::uint32_t attributes);

// The Windows attributes of a host file whose status is known.
std::uint32_t AttributesOf(const std::string& hostPath, const struct stat& st);

// Copies the bytes of one descriptor into another from their starts, in the kernel where it can
// (copy_file_range, then sendfile) and through a buffer otherwise. Sets the last error on failure.
bool CopyContent(int in, int out, std::uint64_t* copied = nullptr);

// Copies a regular file to a new name beside the destination and renames it into place, so the
// destination is either what it was or the whole copy. Mode, stored attributes and last-write
// time go with it. With replace off an existing destination fails with 80.
bool CopyRegularFile(const std::string& sourceHost, const std::string& destHost, bool replace);

// Copies a folder tree to a destination that must not exist yet.
bool CopyTree(const std::string& sourceHost, const std::string& destHost);

// The folder part of a host path ("/" for a path in the root).
std::string ParentOf(const std::string& hostPath);

}  // namespace platform::host
