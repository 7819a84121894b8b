// Loading libraries with dlopen, and the Windows error codes for what goes wrong.
#include "platform/processes/library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <cstring>
#include <fstream>

#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/sysroot.h"
#include "platform/base/system_folders.h"

namespace platform {
namespace {

// stat follows links, so a link to an existing file counts. An empty path never exists.
bool Exists(const std::string& host) {
    struct stat st {};
    return !host.empty() && stat(host.c_str(), &st) == 0;
}

// A path with a folder is converted directly. A bare name is tried in each folder in turn, and the
// first existing file wins: "x.dll" is looked for beside the program first.
std::string HostPathOf(std::string_view path) {
    if (HasFolder(path)) {
        return ToHostPath(path);
    }
    for (const std::string& folder :
         {FolderOf(GetModuleFileName()), GetWindowsDirectory() + "\\System32",
          GetWindowsDirectory(), GetCurrentDirectory()}) {
        // A folder that cannot be found is skipped rather than turned into a relative path.
        if (folder.empty()) {
            continue;
        }
        std::string host = ToHostPath(folder + "\\" + std::string(path));
        if (Exists(host)) {
            return host;
        }
    }
    return {};
}

// The Windows error for what dlopen says of a file that is there: a library it needs that is
// missing (126), a function it imports that its libraries lack (127, as Windows reports an
// unresolved import), or else a file it cannot take (193).
std::uint32_t LoadError(const char* message) {
    // The cause is judged from dlerror's message text. A missing message falls through to 193.
    if (message != nullptr && std::strstr(message, "cannot open shared object file") != nullptr) {
        return kErrorModNotFound;
    }
    if (message != nullptr && std::strstr(message, "undefined symbol") != nullptr) {
        return kErrorProcNotFound;
    }
    return kErrorBadExeFormat;
}

}  // namespace

// Any loaded library is freed first, so a failed load leaves this object unloaded.
bool Library::Load(std::string_view path) {
    Free();
    const std::string host = HostPathOf(path);
    struct stat st {};
    if (host.empty() || stat(host.c_str(), &st) != 0) {
        SetLastError(kErrorModNotFound);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    // The file must start with the ELF signature. Anything else is 193 before dlopen is tried.
    char magic[4] = {};
    std::ifstream in(host, std::ios::binary);
    if (!in.is_open()) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    in.read(magic, sizeof magic);
    if (in.gcount() != 4 || std::memcmp(magic,
                                        "\x7f"
                                        "ELF",
                                        4) != 0) {
        SetLastError(kErrorBadExeFormat);
        return false;
    }
    // Clears any earlier dlerror message, so the one read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves every import at load, so a missing function fails here as 127 instead of
    // at its first call.
    handle_ = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        SetLastError(LoadError(dlerror()));
        return false;
    }
    using Attach = void (*)(const char*);
    // The entry is optional. When present, it is called at once with the host's system root,
    // before Load returns.
    if (void* attach = dlsym(handle_, kAttachSysrootEntry); attach != nullptr) {
        const std::string root = SysrootDir();
        reinterpret_cast<Attach>(attach)(root.c_str());
    }
    SetLastError(kErrorSuccess);
    return true;
}

// Without a loaded library the result is null with error 6. A name not found gives null with 127.
void* Library::GetProcAddress(std::string_view name) const {
    if (handle_ == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle_, std::string(name).c_str());
    if (address == nullptr) {
        SetLastError(kErrorProcNotFound);
    }
    return address;
}

// Resets the handle after dlclose, so a second Free, or the destructor after Free, closes nothing
// twice.
void Library::Free() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

}  // namespace platform
