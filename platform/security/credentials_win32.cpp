// The user-name parser: the system's own CredUIParseUserNameW.
#include "platform/base/windows_win32.h"

#include <wincred.h>
// The layer's own names, not the system's macros for its wide functions.
#undef CredUIParseUserName
#undef CredUIPromptForCredentials

#include "platform/base/last_error.h"
#include "platform/security/credentials.h"

namespace platform {

std::uint32_t CredUIParseUserName(const wchar_t* userName, wchar_t* user, std::size_t userChars,
                                  wchar_t* domain, std::size_t domainChars) {
    if (userName == nullptr || user == nullptr || domain == nullptr) {
        return kErrorInvalidParameter;
    }
    return CredUIParseUserNameW(userName, user, static_cast<ULONG>(userChars), domain,
                                static_cast<ULONG>(domainChars));
}

}  // namespace platform
