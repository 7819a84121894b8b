// Libraries loaded into the process by Windows path, with their entry points looked up by
// name: LoadLibrary, GetProcAddress and FreeLibrary over dlopen, dlsym and dlclose.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The name of the entry point through which LoadLibrary tells a library of this system the
// system root of its host: extern "C" void MarnockAttachSysroot(const char* rootFolder). A
// library built over this layer carries its own copy of it, whose system root would otherwise
// be the default one rather than the one its host works on.
constexpr char kAttachSysrootEntry[] = "MarnockAttachSysroot";

// A loaded library; freed when destroyed. Move-only.
class Library {
public:
    Library() = default;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { Free(); }

    // LoadLibrary: the file of a Windows or host path; a name without a folder is looked for
    // in the running program's folder, C:\Windows\System32, C:\Windows and the current folder.
    // False with the last error 126 when the file (or a library it needs) is missing, 127 when
    // a function it imports cannot be found, 193 when it is no shared library this process can
    // load, 5 for a folder.
    bool Load(std::string_view path);
    bool IsLoaded() const { return handle_ != nullptr; }

    // GetProcAddress: the entry point's address, or null with the last error 127.
    void* GetProcAddress(std::string_view name) const;

    // FreeLibrary.
    void Free();

private:
    void* handle_ = nullptr;
};

}  // namespace platform
