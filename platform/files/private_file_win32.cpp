// Files and folders that only this account may have written, judged by their owner and their
// DACL.
//
// What "this account's alone" means on Windows, decided conservatively: the owner is this
// account (or the owner its token gives new objects: an elevated administrator's files belong
// to the Administrators group), and no entry of the DACL that applies to the object itself
// allows writing, changing the permissions or the owner, or deleting to anyone but this account,
// the token's owner, SYSTEM and the Administrators group (who can take any file anyway). A
// missing DACL allows everything, and an allowing entry of a kind not known here is taken as one
// that lets others write. Deny entries are not counted: they could only narrow what is allowed.
#include "platform/files/file_native_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/base/wide_win32.h"
#include "platform/files/private_file.h"

namespace platform {
namespace {

// What a foreign write may look like: the data, the permissions, the owner, the file itself.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                     WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;

// The token's user and default owner, as SIDs.
struct Account {
    std::vector<BYTE> user;
    std::vector<BYTE> owner;
};

bool CurrentAccount(Account& account) {
    std::vector<BYTE> user;
    std::vector<BYTE> owner;
    if (!ReadProcessToken(TokenUser, user) || !ReadProcessToken(TokenOwner, owner)) {
        return false;
    }
    const PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const PSID ownerSid = reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner;
    account.user.assign(static_cast<BYTE*>(userSid),
                        static_cast<BYTE*>(userSid) + GetLengthSid(userSid));
    account.owner.assign(static_cast<BYTE*>(ownerSid),
                         static_cast<BYTE*>(ownerSid) + GetLengthSid(ownerSid));
    return true;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != 0;
}

bool IsOwnAccount(PSID sid, Account& account) {
    return EqualSid(sid, account.user.data()) || EqualSid(sid, account.owner.data());
}

bool IsTrusted(PSID sid, Account& account) {
    return IsOwnAccount(sid, account) || IsWellKnown(sid, WinLocalSystemSid) ||
           IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return "an unknown account";
    }
    std::string result = WideToUtf8(text);
    LocalFree(text);
    return result;
}

std::string ErrorText(DWORD error) {
    return "Windows error " + std::to_string(error);
}

Ownership Judge(const std::string& problem, std::string* why) {
    if (problem.empty()) {
        return Ownership::kPrivate;
    }
    if (why != nullptr) {
        *why = problem;
    }
    return Ownership::kForeign;
}

Ownership Missing(DWORD error, std::string* why) {
    if (why != nullptr) {
        *why = ErrorText(error);
    }
    return Ownership::kMissing;
}

// What makes the object of the open handle not private, or empty when nothing does.
std::string WhyNotPrivate(HANDLE handle) {
    Account account;
    if (!CurrentAccount(account)) {
        return "the account that runs this program cannot be read (" + ErrorText(::GetLastError()) +
               ")";
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        return "its permissions cannot be read (" + ErrorText(error) + ")";
    }
    std::string problem;
    if (owner == nullptr || !IsOwnAccount(owner, account)) {
        problem = "it belongs to " + (owner != nullptr ? SidText(owner) : "no account") +
                  ", not to " + SidText(account.user.data()) + " that runs this program";
    } else if (dacl == nullptr) {
        problem = "it has no access list: every account may write to it";
    } else {
        for (DWORD index = 0; index < dacl->AceCount && problem.empty(); ++index) {
            void* entry = nullptr;
            if (!GetAce(dacl, index, &entry)) {
                problem = "its access list cannot be read";
                break;
            }
            const auto* header = static_cast<ACE_HEADER*>(entry);
            if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
                header->AceType == ACCESS_DENIED_ACE_TYPE) {
                continue;
            }
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                problem = "its access list has an entry of a kind not judged here";
                break;
            }
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & kWriteRights) != 0 && !IsTrusted(sid, account)) {
                problem = "account " + SidText(sid) + " may write to it";
            }
        }
    }
    LocalFree(descriptor);
    return problem;
}

// Opens the object itself, never what a link leads to.
WinHandle OpenObject(const std::string& path, DWORD access, DWORD flags) {
    return WinHandle(CreateFileW(Utf8ToWide(path).c_str(), access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

}  // namespace

Ownership CheckPrivateFolder(const std::string& hostPath, std::string* why) {
    const WinHandle folder =
        OpenObject(hostPath, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!folder.IsOpen() || !::GetFileInformationByHandle(folder.Get(), &info)) {
        return Missing(::GetLastError(), why);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Judge("it is a link (a reparse point)", why);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Judge("it is not a folder", why);
    }
    return Judge(WhyNotPrivate(folder.Get()), why);
}

Ownership ReadPrivateFile(const std::string& hostPath, std::string& bytes, std::string* why) {
    bytes.clear();
    const WinHandle file = OpenObject(hostPath, GENERIC_READ | READ_CONTROL, 0);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.IsOpen()) {
        return Missing(::GetLastError(), why);
    }
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Judge("it is not a regular file", why);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Judge("it is a link (a reparse point)", why);
    }
    std::string problem = WhyNotPrivate(file.Get());
    if (problem.empty() && info.nNumberOfLinks != 1) {
        problem = "another name leads to the same file";
    }
    if (!problem.empty()) {
        return Judge(problem, why);
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
            bytes.clear();
            return Missing(::GetLastError(), why);
        }
        if (got == 0) {
            return Ownership::kPrivate;
        }
        bytes.append(buffer, got);
    }
}

}  // namespace platform
