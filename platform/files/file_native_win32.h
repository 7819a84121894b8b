// The Windows handle behind an open File and the security a new file or folder is given, for
// the Win32 side of the group.
// Win32 side only.
#pragma once

#include "platform/base/windows_win32.h"

#include <memory>

#include "platform/base/win_handle_win32.h"
#include "platform/files/file.h"

namespace platform {

struct File::Native {
    WinHandle handle;
};

namespace win32 {

// The handle of an open File; null for a closed one.
inline HANDLE HandleOf(const File& file) {
    const File::Native* native = file.GetNative();
    return native != nullptr ? native->handle.Get() : nullptr;
}

// The security attributes for a new file or folder of the given kind: none (the folder's
// inherited defaults) for kDefault; for kOwnerOnly a protected DACL that gives full access to
// this account, to the Administrators group and to SYSTEM alone. Administrators and SYSTEM stay
// because Windows cannot keep them out anyway (they may take ownership), and backup and the
// system's own services must still reach the file. Folders pass the entries on to what is made
// in them.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity(FileSecurity security, bool folder);
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
    ~OwnerOnlySecurity();

    // False with the last error set when the descriptor could not be built.
    bool Ok() const { return ok_; }
    // What CreateFile and CreateDirectory take; null for the defaults.
    SECURITY_ATTRIBUTES* Attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    SECURITY_ATTRIBUTES attributes_{};
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    bool ok_ = true;
};

// The text SID of the account the process runs as ("S-1-5-21-..."); empty with the last error
// set when the token cannot be read.
std::wstring CurrentUserSid();

}  // namespace win32
}  // namespace platform
