// The credential prompt's entry point and the names it takes.
#include "platform/security/credentials.h"

#include <cwchar>

#include "platform/base/last_error.h"

namespace platform {

// Buffers are checked before the owner, so a missing or short buffer gives 87 even with no owner;
// the minimums, 513 and 256 characters, are the prompt's own limits, which the owner relies on.
std::uint32_t CredUIPromptForCredentials(OwnerWindow* parent, const CredUiInfo& info,
                                         std::wstring_view targetName, std::uint32_t authError,
                                         wchar_t* userName, std::size_t userNameChars,
                                         wchar_t* password, std::size_t passwordChars,
                                         std::uint32_t flags) {
    if (userName == nullptr || password == nullptr || userNameChars < kCredUiMaxUserNameLength ||
        passwordChars < kCredUiMaxPasswordLength) {
        return kErrorInvalidParameter;
    }
    if (parent == nullptr) {
        return kErrorCancelled;
    }
    return parent->PromptForCredentials(info, targetName, authError, userName, userNameChars,
                                        password, passwordChars, flags);
}

bool IsValidPromptUserName(std::wstring_view name) {
    if (name.empty()) {
        return false;
    }
    if (name.find_first_of(L"\\@") == std::wstring_view::npos) {
        return true;
    }
    wchar_t user[kCredUiMaxUserNameLength];
    wchar_t domain[kCredUiMaxDomainTargetLength];
    // The copy gives the parser the zero-terminated string it needs, which a string_view need not
    // be.
    const std::wstring copy(name);
    return CredUIParseUserName(copy.c_str(), user, kCredUiMaxUserNameLength, domain,
                               kCredUiMaxDomainTargetLength) == kErrorSuccess;
}

}  // namespace platform
