// The administrative-rights check, the credential loop and the run under another account.
#include "app/admin_rights.h"

#include <cwctype>

#include "platform/base/command_line_split.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/processes/process.h"
#include "platform/security/logon.h"
#include "ui/string_table.h"

namespace {

constexpr const char* kMakerName = "Brenmoor";
constexpr std::wstring_view kTargetName = L"@Sktjlzr@";
// This many credential prompts are allowed before the run gives up.
constexpr int kAttempts = 3;

constexpr int kIdsCaption = 201;
constexpr int kIdsPromptCaption = 210;
constexpr int kIdsPromptMessage = 211;
constexpr int kIdsInvalidAccount = 214;
constexpr int kIdsNotAdministrator = 215;
constexpr int kIdsLogonError = 216;
constexpr int kIdsNeedsAdministrator = 318;

// The compare is a case-insensitive prefix test, one character at a time through towlower.
bool StartsWithTarget(std::wstring_view name) {
    if (name.size() < kTargetName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kTargetName.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(name[i])) !=
            std::towlower(static_cast<wint_t>(kTargetName[i]))) {
            return false;
        }
    }
    return true;
}

// At most Chars()-1 characters are copied after clearing, so the last slot stays as the
// terminator. Longer text is cut, so 300 characters into a 257-character buffer keep 256.
void CopyInto(std::wstring_view text, platform::SecureWideBuffer& buffer) {
    buffer.Clear();
    const std::size_t length = std::min(text.size(), buffer.Chars() - 1);
    text.copy(buffer.Data(), length);
}

}  // namespace

// Without a token, the caller's own token is checked. If the Administrators SID or the membership
// test fails, all three probes must succeed: full service manager access, and write access to both
// SOFTWARE and SYSTEM.
bool SystemAccounts::IsAdmin(const platform::AccessToken* token) {
    platform::Sid administrators;
    bool isMember = false;
    if (platform::AllocateAndInitializeSid(
            platform::kSecurityNtAuthority,
            {platform::kSecurityBuiltinDomainRid, platform::kDomainAliasRidAdmins},
            administrators) &&
        platform::CheckTokenMembership(token, administrators, isMember)) {
        return isMember;
    }
    // The membership could not be asked: try what an administrator may do instead.
    return platform::OpenServiceDatabaseWithAccess(platform::kScManagerAllAccess) == 0 &&
           platform::RegOpenKeyWithAccess(platform::RootKey::kLocalMachine, "SOFTWARE",
                                          platform::kGenericWrite) == 0 &&
           platform::RegOpenKeyWithAccess(platform::RootKey::kLocalMachine, "SYSTEM",
                                          platform::kGenericWrite) == 0;
}

// Impersonating the logon token makes IsAdmin(nullptr) test that account. RevertToSelf follows on
// the one path where impersonation succeeded.
bool SystemAccounts::IsAdminToken(const platform::AccessToken& logonToken) {
    if (!platform::ImpersonateLoggedOnUser(logonToken)) {
        return false;
    }
    const bool admin = IsAdmin(nullptr);
    platform::RevertToSelf();
    return admin;
}

bool SystemAccounts::LogonUser(const wchar_t* userName, const wchar_t* domain,
                               const wchar_t* password, platform::AccessToken& token) {
    return platform::LogonUser(userName, domain, password, platform::kLogon32LogonInteractive,
                               platform::kLogon32ProviderDefault, token);
}

// This waits until the other process exits. True means the process started, whatever exit code it
// returned.
bool SystemAccounts::RunAsUser(const wchar_t* userName, const wchar_t* domain,
                               const wchar_t* password, const std::string& application,
                               const std::string& commandLine, std::uint32_t& exitCode) {
    platform::LogonProcess process;
    if (!platform::CreateProcessWithLogon(
            userName, domain, password, platform::kLogonWithProfile, application, commandLine,
            platform::kCreateDefaultErrorMode | platform::kCreateNewProcessGroup |
                platform::kCreateNewConsole,
            process)) {
        return false;
    }
    process.Wait();
    process.GetExitCode(exitCode);
    process.Close();
    return true;
}

CAdminRights::CAdminRights(std::unique_ptr<platform::OwnerWindow> ownerWindow_,
                           std::unique_ptr<IAccounts> accounts_)
    : ownerWindow(std::move(ownerWindow_)),
      accounts(std::move(accounts_)),
      caption(FormatMessageId(kIdsCaption, {kMakerName})),
      promptCaption(LoadString(kIdsPromptCaption)),
      promptMessage(LoadString(kIdsPromptMessage)) {}

CAdminRights::~CAdminRights() = default;

// There are three results. Already an administrator; a run under another account that succeeded;
// or no rights, where an error message is shown.
int CAdminRights::CheckAdminRights(bool allowAlternativeCredentials) {
    if (IsAdmin(nullptr)) {
        return kHasRights;
    }
    if (allowAlternativeCredentials && TryAlternativeCredentials()) {
        return kRanAsOtherUser;
    }
    ownerWindow->MessageBox(LoadString(kIdsNeedsAdministrator), caption,
                            platform::kMessageBoxIconError);
    return kNoRights;
}

bool CAdminRights::TryAlternativeCredentials() {
    // Allocated once for every attempt, zero-filled now and again when they go.
    platform::SecureWideBuffer userName(platform::kCredUiMaxUserNameLength);
    platform::SecureWideBuffer domain(platform::kCredUiMaxDomainTargetLength);
    platform::SecureWideBuffer password(platform::kCredUiMaxPasswordLength);
    // A cancelled or failed prompt ends every attempt. A wrong logon, a non-administrator account
    // or a run that does not start each uses up one attempt.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (PromptCredentials(userName, domain, password) != 0) {
            return false;
        }
        platform::AccessToken token;
        if (!accounts->LogonUser(userName.Data(), domain.Data(), password.Data(), token)) {
            // The last prompt has been answered: 318 follows, so no second message.
            if (attempt < kAttempts - 1) {
                ownerWindow->MessageBox(LoadString(kIdsInvalidAccount), caption,
                                        platform::kMessageBoxIconWarning);
            }
            continue;
        }
        // A logon that works is still refused unless the account is an administrator.
        if (!accounts->IsAdminToken(token)) {
            ownerWindow->MessageBox(LoadString(kIdsNotAdministrator), caption,
                                    platform::kMessageBoxIconWarning);
            continue;
        }
        if (RunAsUser(userName.Data(), domain.Data(), password)) {
            return true;
        }
    }
    return false;
}

std::uint32_t CAdminRights::PromptCredentials(platform::SecureWideBuffer& userName,
                                              platform::SecureWideBuffer& domain,
                                              platform::SecureWideBuffer& password) {
    // The password is wiped before each prompt.
    password.Clear();
    platform::SecureWideBuffer promptName(platform::kCredUiMaxUserNameLength);
    if (!domain.Empty()) {
        std::wstring_view domainText = domain.View();
        std::wstring_view userText = userName.View();
        // Built in place, so that no growing string leaves a copy behind.
        std::size_t at = 0;
        for (const std::wstring_view part : {domainText, std::wstring_view(L"\\"), userText}) {
            // Each part is cut to the room left, always keeping one slot for the terminator.
            const std::size_t n = std::min(part.size(), promptName.Chars() - 1 - at);
            part.copy(promptName.Data() + at, n);
            at += n;
        }
    } else {
        CopyInto(userName.View(), promptName);
    }

    platform::CredUiInfo info{promptMessage, promptCaption};
    // The last error is passed to the prompt so that it can show why the previous logon failed.
    // The flags keep the credentials from being saved and ask for an administrator.
    const std::uint32_t error = platform::CredUIPromptForCredentials(
        ownerWindow.get(), info, kTargetName, platform::GetLastError(), promptName.Data(),
        promptName.Chars(), password.Data(), password.Chars(),
        platform::kCredUiFlagsDoNotPersist | platform::kCredUiFlagsRequestAdministrator |
            platform::kCredUiFlagsValidateUsername);
    // A cancel is returned without a message; any other error is shown first.
    if (error == platform::kErrorCancelled) {
        return error;
    }
    if (error != 0) {
        ownerWindow->MessageBox(FormatMessageId(kIdsLogonError, {platform::SystemErrorText(error)}),
                                caption, platform::kMessageBoxIconError);
        return error;
    }

    std::wstring_view typed = promptName.View();
    if (StartsWithTarget(typed)) {
        // The target name and the one character after it are dropped from the typed name.
        typed.remove_prefix(std::min(typed.size(), kTargetName.size() + 1));
    }
    // A name with no backslash and no at sign is a bare account name, so the domain left over from
    // an earlier parse is cleared.
    if (typed.find_first_of(L"\\@") == std::wstring_view::npos) {
        CopyInto(typed, userName);
        domain.Clear();
        return 0;
    }
    platform::SecureWideBuffer qualified(platform::kCredUiMaxUserNameLength);
    CopyInto(typed, qualified);
    const std::uint32_t parsed = platform::CredUIParseUserName(
        qualified.Data(), userName.Data(), userName.Chars(), domain.Data(), domain.Chars());
    if (parsed != 0) {
        ownerWindow->MessageBox(
            FormatMessageId(kIdsLogonError, {platform::SystemErrorText(parsed)}), caption,
            platform::kMessageBoxIconError);
        return parsed;
    }
    return 0;
}

bool CAdminRights::RunAsUser(const wchar_t* userName, const wchar_t* domain,
                             platform::SecureWideBuffer& password) {
    // The same executable is run again, with the same command line, under the other account.
    const std::string application = platform::GetModuleFileName();
    const std::string commandLine = platform::GetCommandLine();
    // Handed back, so that whoever started this program learns how the run really ended.
    const bool ran = accounts->RunAsUser(userName, domain, password.Data(), application,
                                         commandLine, otherRunExitCode);
    // The password is wiped as soon as the run call has used it, whether or not the run started.
    password.Clear();
    return ran;
}
