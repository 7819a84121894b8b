// Tokens, impersonation, the Administrators group of a system root and access checks.
// Linux only: Windows provides tokens itself.
#include "platform/security/access_token_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

#include "platform/base/last_error.h"
#include "platform/base/sysroot.h"
#include "platform/services/service_control.h"

namespace platform {

// A token keeps the system's account and group numbers as they are, and hands its group list
// to the calls that fill it.
static_assert(std::is_same_v<uid_t, std::uint32_t> && std::is_same_v<gid_t, std::uint32_t>);

namespace {

// The token this thread impersonates, or empty when it acts as the process.
// ImpersonateLoggedOnUser sets it and RevertToSelf clears it. ThreadToken and TokenMayWrite read
// it. Other threads never see it.
thread_local AccessToken impersonated;

// These registry rights count as writing. A request holding none of these bits needs only the key
// to exist. For example, kKeyRead 0x20019 shares no bit with the mask, while kKeyWrite 0x20006
// shares 0x0002 and 0x0004.
constexpr std::uint32_t kWriteRights = kGenericWrite | 0x0002 /* KEY_SET_VALUE */ |
                                       0x0004 /* KEY_CREATE_SUB_KEY */ | 0x00010000 /* DELETE */ |
                                       0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;
// These service-manager rights count as writing. kScManagerAllAccess 0xF003F holds 0x0002, 0x0008,
// 0x0020 and the three standard bits, so it needs the write checks.
constexpr std::uint32_t kScManagerWriteRights =
    kGenericWrite | 0x0002 /* SC_MANAGER_CREATE_SERVICE */ | 0x0008 /* SC_MANAGER_LOCK */ |
    0x0020 /* SC_MANAGER_MODIFY_BOOT_CONFIG */ | 0x00010000 | 0x00040000 | 0x00080000;

// A token holds a group either as its primary group or through its supplementary list.
bool TokenHoldsGroup(const AccessToken::Native& token, gid_t gid) {
    return token.gid == gid ||
           std::find(token.groups.begin(), token.groups.end(), gid) != token.groups.end();
}

// A folder the layer creates on first use counts as writable when its parent is.
bool MayWriteOrCreate(const std::string& hostPath) {
    struct stat info {};
    // Only a missing path (ENOENT) switches the check to the parent. For example, a missing
    // "/sys/services" is judged by "/sys".
    if (stat(hostPath.c_str(), &info) != 0 && errno == ENOENT) {
        return TokenMayWrite(hostPath.substr(0, hostPath.rfind('/')));
    }
    return TokenMayWrite(hostPath);
}

std::string RegistryDatabasePath() {
    return SysrootDir() + "/registry.db";
}

}  // namespace

// An account the database does not know still gives a valid token: it has its uid, the gid -1 and
// no groups.
AccessToken TokenForUser(std::uint32_t uid) {
    auto token = std::make_shared<AccessToken::Native>();
    token->uid = uid;
    token->gid = static_cast<gid_t>(-1);
    // This buffer holds the passwd entry's strings. An entry too large for it makes getpwuid_r
    // fail, and the token then comes back without groups.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return AccessToken(std::move(token));
    }
    token->gid = found->pw_gid;
    // Room for 64 groups to start. When getgrouplist needs more, it returns -1 and sets count to
    // the number needed, so the second call runs with exactly that room.
    int count = 64;
    std::vector<std::uint32_t> groups(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
    }
    // The clamp keeps a negative count from becoming a huge size.
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    token->groups = std::move(groups);
    return AccessToken(std::move(token));
}

std::uint32_t TokenUserId(const AccessToken& token) {
    return token.IsValid() ? token.GetNative()->uid : static_cast<std::uint32_t>(-1);
}

// An impersonated token is shared as it is. Otherwise each call builds a fresh snapshot of the
// process's effective ids.
AccessToken ThreadToken() {
    if (impersonated.IsValid()) {
        return impersonated;
    }
    auto token = std::make_shared<AccessToken::Native>();
    token->uid = geteuid();
    token->gid = getegid();
    // getgroups with a size of zero only reports how many supplementary groups there are.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        token->groups.resize(static_cast<std::size_t>(count));
        const int got = getgroups(count, token->groups.data());
        // The list is cut to what the second call actually returned, which may differ from the
        // first count.
        token->groups.resize(static_cast<std::size_t>(std::max(got, 0)));
    }
    return AccessToken(std::move(token));
}

// Any valid token is accepted; no privilege is checked. The token is shared, not copied.
bool ImpersonateLoggedOnUser(const AccessToken& token) {
    if (!token.IsValid()) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    impersonated = token;
    return true;
}

// This always succeeds, even when the thread was not impersonating.
bool RevertToSelf() {
    impersonated = AccessToken();
    return true;
}

// A null token means the calling thread's token, impersonated or not.
bool CheckTokenMembership(const AccessToken* token, const Sid& sid, bool& isMember) {
    isMember = false;
    const AccessToken subject = token != nullptr ? *token : ThreadToken();
    if (!subject.IsValid()) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    if (sid.authority == kSecurityWorldAuthority && sid.subAuthorities.size() == 1 &&
        sid.subAuthorities[0] == kSecurityWorldRid) {
        isMember = true;
        return true;
    }
    // Besides Everyone, only the built-in Administrators SID can be answered. Any other SID fails
    // with 87 and leaves isMember false.
    const bool administrators = sid.authority == kSecurityNtAuthority &&
                                sid.subAuthorities.size() == 2 &&
                                sid.subAuthorities[0] == kSecurityBuiltinDomainRid &&
                                sid.subAuthorities[1] == kDomainAliasRidAdmins;
    if (!administrators) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    const std::string root = SysrootDir();
    struct stat info {};
    if (stat(root.c_str(), &info) != 0) {
        SetLastErrorFromErrno(errno, root);
        return false;
    }
    const std::uint32_t uid = subject.GetNative()->uid;
    // Root or the owner of the system root's folder counts as a member. For example, uid 1000
    // owning the folder is a member, and uid 1001 is not.
    isMember = uid == 0 || uid == info.st_uid;
    return true;
}

// Without impersonation, faccessat with AT_EACCESS lets the kernel judge by the effective ids.
// When impersonating, the first matching class decides. An owner whose S_IWUSR bit is clear is
// denied, even if the group or other bits would allow the write.
bool TokenMayWrite(const std::string& hostPath) {
    if (!impersonated.IsValid()) {
        return faccessat(AT_FDCWD, hostPath.c_str(), W_OK, AT_EACCESS) == 0;
    }
    struct stat info {};
    if (stat(hostPath.c_str(), &info) != 0) {
        return false;
    }
    const AccessToken::Native& token = *impersonated.GetNative();
    if (token.uid == 0) {
        return true;
    }
    if (token.uid == info.st_uid) {
        return (info.st_mode & S_IWUSR) != 0;
    }
    if (TokenHoldsGroup(token, info.st_gid)) {
        return (info.st_mode & S_IWGRP) != 0;
    }
    return (info.st_mode & S_IWOTH) != 0;
}

std::uint32_t OpenServiceDatabaseWithAccess(std::uint32_t desiredAccess) {
    ServiceManager manager;
    if (!manager.Open()) {
        // A failed open that set no error still reports access denied.
        return GetLastError() != kErrorSuccess ? GetLastError() : kErrorAccessDenied;
    }
    // A request for reading only stops here, once the manager has opened.
    if ((desiredAccess & kScManagerWriteRights) == 0) {
        return kErrorSuccess;
    }
    const std::string database = RegistryDatabasePath();
    const std::string services = SysrootDir() + "/services";
    // The database's folder too: SQLite writes its journal beside it.
    if (!TokenMayWrite(database) || !TokenMayWrite(SysrootDir()) || !MayWriteOrCreate(services)) {
        return kErrorAccessDenied;
    }
    return kErrorSuccess;
}

std::uint32_t RegOpenKeyWithAccess(RootKey root, std::string_view subkey,
                                   std::uint32_t desiredAccess) {
    RegKey key;
    // A missing key is reported (2) before any write check.
    if (const std::uint32_t error = RegKey::Open(root, subkey, key)) {
        return error;
    }
    if ((desiredAccess & kWriteRights) == 0) {
        return kErrorSuccess;
    }
    // Both the database file and its folder must be writable, for the same journal reason as the
    // service database.
    if (!TokenMayWrite(RegistryDatabasePath()) || !TokenMayWrite(SysrootDir())) {
        return kErrorAccessDenied;
    }
    return kErrorSuccess;
}

}  // namespace platform
