// The user-name parser: the system's own CredUIParseUserNameW, from the credential interface
// library, which is loaded on first use (a program that never parses a name never loads it).
#include "platform/base/windows_win32.h"

#include <wincred.h>
// The layer's own names, not the system's macros for its wide functions.
#undef CredUIParseUserName
#undef CredUIPromptForCredentials

#include <mutex>

#include "platform/base/last_error.h"
#include "platform/security/credentials.h"

namespace platform {
namespace {

using ParseUserNameFunction = DWORD(WINAPI*)(PCWSTR, PWSTR, ULONG, PWSTR, ULONG);

// The library stays loaded for the rest of the process.
ParseUserNameFunction ParseUserNameOfTheSystem() {
    static ParseUserNameFunction function = nullptr;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        if (const HMODULE library = LoadLibraryW(L"credui.dll")) {
            function = reinterpret_cast<ParseUserNameFunction>(
                reinterpret_cast<void*>(GetProcAddress(library, "CredUIParseUserNameW")));
        }
    });
    return function;
}

}  // namespace

std::uint32_t CredUIParseUserName(const wchar_t* userName, wchar_t* user, std::size_t userChars,
                                  wchar_t* domain, std::size_t domainChars) {
    if (userName == nullptr || user == nullptr || domain == nullptr) {
        return kErrorInvalidParameter;
    }
    const ParseUserNameFunction parse = ParseUserNameOfTheSystem();
    if (parse == nullptr) {
        return kErrorProcNotFound;
    }
    return parse(userName, user, static_cast<ULONG>(userChars), domain,
                 static_cast<ULONG>(domainChars));
}

}  // namespace platform
