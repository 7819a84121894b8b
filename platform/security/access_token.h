// Who a process or thread acts as: access tokens, impersonation, the Administrators group and
// what an account may write in the system root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace platform {

// A token: the account a process or thread acts as, with its groups. A process's own token is
// its effective user; a logon token (LogonUser) is the account whose password was checked.
// Copies share the one token. An empty token (made by default) is no account's.
class AccessToken {
public:
    struct Native;

    AccessToken();
    explicit AccessToken(std::shared_ptr<const Native> native);
    ~AccessToken();
    AccessToken(const AccessToken&);
    AccessToken& operator=(const AccessToken&);
    AccessToken(AccessToken&&) noexcept;
    AccessToken& operator=(AccessToken&&) noexcept;

    bool IsValid() const { return native_ != nullptr; }
    // For the layer's own use.
    const Native* GetNative() const { return native_.get(); }

private:
    std::shared_ptr<const Native> native_;
};

// The calling thread's token: the one it impersonates, else the process's own.
AccessToken ThreadToken();

// ImpersonateLoggedOnUser: the calling thread acts as the token's account for the checks of
// this file until RevertToSelf. The process's files are still opened as the process.
bool ImpersonateLoggedOnUser(const AccessToken& token);
bool RevertToSelf();

// A security identifier: an identifier authority and its sub-authorities.
struct Sid {
    std::uint64_t authority = 0;
    std::vector<std::uint32_t> subAuthorities;
};

// Identifier authorities and relative ids, numbered as Windows numbers them.
constexpr std::uint64_t kSecurityWorldAuthority = 1;
constexpr std::uint64_t kSecurityNtAuthority = 5;
constexpr std::uint32_t kSecurityWorldRid = 0;
constexpr std::uint32_t kSecurityBuiltinDomainRid = 32;
constexpr std::uint32_t kDomainAliasRidAdmins = 544;

// AllocateAndInitializeSid with up to eight sub-authorities; false with the last error 87 for
// more. (FreeSid has nothing to do: a Sid frees itself.)
bool AllocateAndInitializeSid(std::uint64_t authority, const std::vector<std::uint32_t>& rids,
                              Sid& sid);

// CheckTokenMembership for the token, or the calling thread's token when none is given.
// Everyone (S-1-1-0) holds every token. False with the last error set when the answer cannot be
// known (87 for a token that is not valid).
//
// On Linux the built-in Administrators group (S-1-5-32-544) of a system root is root and the
// account that owns the system root's folder: those are the accounts that can change what the
// root holds. The answer cannot be known when the system root cannot be looked at, or for a
// group the layer does not keep (87).
bool CheckTokenMembership(const AccessToken* token, const Sid& sid, bool& isMember);

// Access rights, numbered as Windows numbers them.
constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
constexpr std::uint32_t kKeyRead = 0x20019;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kKeyWrite = 0x20006;

// OpenSCManager("ServicesActive") with the rights asked for, as the calling thread's token
// (the handle is closed again). Returns 0 or the Windows error (5 access denied). On Linux the
// service database is the registry's Services key and the system root's services folder, so
// every right beyond reading needs write access to both.
std::uint32_t OpenServiceDatabaseWithAccess(std::uint32_t desiredAccess);

// RegOpenKeyEx of an existing key with the rights asked for, as the calling thread's token
// (the key is closed again). Returns 0, 2 for a missing key or 5. On Linux a right to write
// needs write access to the registry's database.
std::uint32_t RegOpenKeyWithAccess(RootKey root, std::string_view subkey,
                                   std::uint32_t desiredAccess);

}  // namespace platform
