// The host descriptor behind an open File, for the Linux side of the layer.
// Linux only: a Windows file handle is the system's own.
#pragma once

#include "platform/files/file.h"
#include "platform/files/host_file_posix.h"

namespace platform {

struct File::Native {
    host::Fd fd;
};

namespace host {

// The descriptor of an open File; -1 for a closed one.
inline int DescriptorOf(const File& file) {
    const File::Native* native = file.GetNative();
    return native != nullptr ? native->fd.Get() : -1;
}

}  // namespace host
}  // namespace platform
