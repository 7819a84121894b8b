// The demonstration product's COM library: its self-registration entry points write and
// remove its class keys under HKEY_CLASSES_ROOT.
#include <cstdint>
#include <string>

#ifndef _WIN32
#include "platform/base/sysroot.h"
#endif
#include "platform/processes/module_file.h"
#include "platform/registry/registry.h"

// The library exports its entry points only; the layer's copy inside it stays its own.
#ifdef _WIN32
#define DEMO_EXPORT __declspec(dllexport)
#else
#define DEMO_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr char kProgId[] = "Marnock.DemoComponent";
constexpr char kClassId[] = "{6F1C2A3E-8B4D-4E7A-9C21-5D3B7E8F9A10}";
constexpr char kDescription[] = "Marnock demonstration component";

constexpr std::int32_t kOk = 0;

// HRESULT_FROM_WIN32.
std::int32_t FromWin32(std::uint32_t error) {
    return error == 0 ? kOk : static_cast<std::int32_t>(0x80070000u | (error & 0xFFFFu));
}

// This library's own file, as Windows names it.
std::string OwnPath() {
    return platform::GetModuleFileNameOf(reinterpret_cast<const void*>(&OwnPath));
}

std::uint32_t SetDefault(const std::string& subkey, const std::string& text) {
    platform::RegKey key;
    if (const std::uint32_t error =
            platform::RegKey::Create(platform::RootKey::kClassesRoot, subkey, key)) {
        return error;
    }
    return key.SetString("", text);
}

// Deletes a key with its subkeys; a missing key is no error.
std::uint32_t DeleteTree(const std::string& parentPath, const std::string& name) {
    platform::RegKey parent;
    std::uint32_t error =
        platform::RegKey::Open(platform::RootKey::kClassesRoot, parentPath, parent);
    if (error == 0) {
        error = parent.DeleteTree(name);
    }
    return error == 2 ? 0 : error;
}

}  // namespace

extern "C" {

#ifndef _WIN32
// The host hands over its system root (see platform/library.h).
DEMO_EXPORT void MarnockAttachSysroot(const char* rootFolder) {
    if (rootFolder != nullptr && *rootFolder != '\0') {
        platform::UseSysroot(rootFolder);
    }
}
#endif

// Called as STDAPI functions are: without arguments, the calling conventions agree, and the
// names stay undecorated for GetProcAddress.
DEMO_EXPORT std::int32_t DllRegisterServer() {
    const std::string clsidKey = std::string("CLSID\\") + kClassId;
    std::uint32_t error = SetDefault(kProgId, kDescription);
    if (error == 0) {
        error = SetDefault(std::string(kProgId) + "\\CLSID", kClassId);
    }
    if (error == 0) {
        error = SetDefault(clsidKey, kDescription);
    }
    if (error == 0) {
        error = SetDefault(clsidKey + "\\ProgID", kProgId);
    }
    if (error == 0) {
        error = SetDefault(clsidKey + "\\InprocServer32", OwnPath());
    }
    if (error == 0) {
        platform::RegKey server;
        error = platform::RegKey::Open(platform::RootKey::kClassesRoot,
                                       clsidKey + "\\InprocServer32", server);
        if (error == 0) {
            error = server.SetString("ThreadingModel", "Apartment");
        }
    }
    return FromWin32(error);
}

DEMO_EXPORT std::int32_t DllUnregisterServer() {
    std::uint32_t error = DeleteTree("CLSID", kClassId);
    if (error == 0) {
        error = DeleteTree("", kProgId);
    }
    return FromWin32(error);
}

}  // extern "C"
