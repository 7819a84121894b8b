// Tokens, impersonation, group membership and access checks: the system's own OpenThreadToken,
// OpenProcessToken, ImpersonateLoggedOnUser, RevertToSelf, AllocateAndInitializeSid and
// CheckTokenMembership; the access checks are the opens themselves (OpenSCManager,
// RegOpenKeyEx), made as the calling thread's token.
#include "platform/security/access_token_win32.h"

#include <memory>

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/registry/registry_win32.h"

namespace platform {
namespace {

// TOKEN_QUERY serves the membership check, TOKEN_DUPLICATE serves DuplicateToken, and
// TOKEN_IMPERSONATE serves ImpersonateLoggedOnUser.
constexpr DWORD kTokenRights = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE;

// A system SID for the layer's, freed with FreeSid.
struct NativeSid {
    NativeSid() = default;
    // Copying is deleted so that FreeSid runs exactly once, for the one owner.
    NativeSid(const NativeSid&) = delete;
    NativeSid& operator=(const NativeSid&) = delete;
    ~NativeSid() {
        if (sid != nullptr) {
            FreeSid(sid);
        }
    }

    PSID sid = nullptr;
};

bool ToNativeSid(const Sid& sid, NativeSid& native) {
    // The system accepts one to eight sub-authorities and a six-byte authority, so anything larger
    // fails with 87 before the call.
    if (sid.subAuthorities.empty() || sid.subAuthorities.size() > 8 ||
        sid.authority > 0xFFFFFFFFFFFFull) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    SID_IDENTIFIER_AUTHORITY authority{};
    // The authority is stored most significant byte first. For example, authority 5 becomes Value
    // {0,0,0,0,0,5}.
    for (int i = 0; i < 6; ++i) {
        authority.Value[5 - i] = static_cast<BYTE>(sid.authority >> (8 * i));
    }
    // The call always takes eight ids. Unused slots stay zero, and the count passed tells how many
    // are real.
    DWORD rids[8] = {};
    for (std::size_t i = 0; i < sid.subAuthorities.size(); ++i) {
        rids[i] = sid.subAuthorities[i];
    }
    if (!::AllocateAndInitializeSid(&authority, static_cast<BYTE>(sid.subAuthorities.size()),
                                    rids[0], rids[1], rids[2], rids[3], rids[4], rids[5], rids[6],
                                    rids[7], &native.sid)) {
        // The Win32 error is copied into the layer's own last error, as the other wrappers here
        // do.
        SetLastError(::GetLastError());
        return false;
    }
    return true;
}

}  // namespace

// The token takes ownership of the handle and closes it with its last copy.
AccessToken TokenFromHandle(HANDLE handle) {
    return AccessToken(
        std::make_shared<const AccessToken::Native>(AccessToken::Native{WinHandle(handle)}));
}

AccessToken ThreadToken() {
    HANDLE token = nullptr;
    // OpenAsSelf is TRUE, so the thread token is opened with the process's rights. A thread that
    // is not impersonating has no thread token, and the process token is used then.
    if (OpenThreadToken(GetCurrentThread(), kTokenRights, TRUE, &token) ||
        OpenProcessToken(GetCurrentProcess(), kTokenRights, &token)) {
        return TokenFromHandle(token);
    }
    // When both opens fail, the process token's error is the one kept.
    SetLastError(::GetLastError());
    return AccessToken();
}

bool ImpersonateLoggedOnUser(const AccessToken& token) {
    if (!token.IsValid()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (!::ImpersonateLoggedOnUser(token.GetNative()->handle.Get())) {
        SetLastError(::GetLastError());
        return false;
    }
    return true;
}

bool RevertToSelf() {
    if (!::RevertToSelf()) {
        SetLastError(::GetLastError());
        return false;
    }
    return true;
}

bool CheckTokenMembership(const AccessToken* token, const Sid& sid, bool& isMember) {
    isMember = false;
    // A null token is left for the system to resolve as the calling thread's token.
    if (token != nullptr && !token->IsValid()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    NativeSid native;
    if (!ToNativeSid(sid, native)) {
        return false;
    }
    // The call wants an impersonation token: a logon gives a primary one, so it asks a copy.
    HANDLE asked = nullptr;
    WinHandle copy;
    if (token != nullptr) {
        asked = token->GetNative()->handle.Get();
        TOKEN_TYPE type = TokenPrimary;
        DWORD size = 0;
        HANDLE duplicate = nullptr;
        // When the token type cannot be read, the token is used as it is.
        if (GetTokenInformation(asked, TokenType, &type, sizeof type, &size) &&
            type == TokenPrimary) {
            if (!DuplicateToken(asked, SecurityIdentification, &duplicate)) {
                SetLastError(::GetLastError());
                return false;
            }
            // The copy owns the duplicate and closes it when the function returns.
            copy = WinHandle(duplicate);
            asked = copy.Get();
        }
    }
    BOOL member = FALSE;
    if (!::CheckTokenMembership(asked, native.sid, &member)) {
        SetLastError(::GetLastError());
        return false;
    }
    isMember = member != FALSE;
    return true;
}

std::uint32_t OpenServiceDatabaseWithAccess(std::uint32_t desiredAccess) {
    // The handle only probes the rights and is closed at once. A refusal returns the Windows
    // error, such as 5.
    const SC_HANDLE manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, desiredAccess);
    if (manager == nullptr) {
        return ::GetLastError();
    }
    CloseServiceHandle(manager);
    return kErrorSuccess;
}

std::uint32_t RegOpenKeyWithAccess(RootKey root, std::string_view subkey,
                                   std::uint32_t desiredAccess) {
    HKEY key = nullptr;
    // RegOpenKeyExW returns its error directly rather than through GetLastError.
    const LONG error =
        RegOpenKeyExW(RootHandle(root), Utf8ToWide(subkey).c_str(), 0, desiredAccess, &key);
    if (error != ERROR_SUCCESS) {
        return static_cast<std::uint32_t>(error);
    }
    RegCloseKey(key);
    return kErrorSuccess;
}

}  // namespace platform
