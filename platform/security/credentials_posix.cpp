// The user-name parser.
// Linux only: Windows parses names with CredUIParseUserNameW.
#include "platform/base/last_error.h"
#include "platform/security/credentials.h"

namespace platform {
namespace {

// Needs room for the part plus its zero: a 3-character part needs outChars of at least 4.
bool CopyPart(std::wstring_view part, wchar_t* out, std::size_t outChars) {
    if (part.size() + 1 > outChars) {
        return false;
    }
    part.copy(out, part.size());
    out[part.size()] = L'\0';
    return true;
}

}  // namespace

std::uint32_t CredUIParseUserName(const wchar_t* userName, wchar_t* user, std::size_t userChars,
                                  wchar_t* domain, std::size_t domainChars) {
    if (userName == nullptr || user == nullptr || domain == nullptr) {
        return kErrorInvalidParameter;
    }
    const std::wstring_view name(userName);
    std::wstring_view userPart;
    std::wstring_view domainPart;
    // A name with a backslash splits at the first one, with the domain before it; a second
    // backslash gives 1315. Otherwise the last '@' splits, so "a@b@c" gives user "a@b" and domain
    // "c".
    if (const auto slash = name.find(L'\\'); slash != std::wstring_view::npos) {
        domainPart = name.substr(0, slash);
        userPart = name.substr(slash + 1);
        if (userPart.find(L'\\') != std::wstring_view::npos) {
            return kErrorInvalidAccountName;
        }
    } else if (const auto at = name.rfind(L'@'); at != std::wstring_view::npos) {
        userPart = name.substr(0, at);
        domainPart = name.substr(at + 1);
    } else {
        return kErrorInvalidAccountName;
    }
    if (userPart.empty() || domainPart.empty()) {
        return kErrorInvalidAccountName;
    }
    // Both sizes are checked before anything is copied, so on 122 neither output buffer is
    // written.
    if (userPart.size() + 1 > userChars || domainPart.size() + 1 > domainChars) {
        return kErrorInsufficientBuffer;
    }
    CopyPart(userPart, user, userChars);
    CopyPart(domainPart, domain, domainChars);
    return kErrorSuccess;
}

}  // namespace platform
