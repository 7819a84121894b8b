// Administrative rights: the check at start-up and the run again under an administrator's
// account when the user has the password of one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/security/access_token.h"
#include "platform/security/credentials.h"
#include "platform/security/secure_buffer.h"

// What the check asks of the system about accounts. The program asks the system itself
// (SystemAccounts); a test of the check where the system cannot show an answer (under Wine every
// account is an administrator, any name and password log on, and nothing starts under another
// account) puts in answers of its own.
class IAccounts {
public:
    virtual ~IAccounts() = default;
    // Whether the token (the calling thread's when none is given) is an administrator's.
    virtual bool IsAdmin(const platform::AccessToken* token) = 0;
    // IsAdmin for a logon token, asked while impersonating it.
    virtual bool IsAdminToken(const platform::AccessToken& logonToken) = 0;
    // LogonUser of an interactive logon; false with the last error set.
    virtual bool LogonUser(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
                           platform::AccessToken& token) = 0;
    // Starts the program with the command line under the account and waits for it to end:
    // false with the last error set when it did not start.
    virtual bool RunAsUser(const wchar_t* userName, const wchar_t* domain,
                           const wchar_t* password, const std::string& application,
                           const std::string& commandLine, std::uint32_t& exitCode) = 0;
};

// The system's own answers: the Administrators group (or, when membership cannot be asked,
// whether the service and registry databases open for writing), LogonUser and
// CreateProcessWithLogon.
class SystemAccounts : public IAccounts {
public:
    bool IsAdmin(const platform::AccessToken* token) override;
    bool IsAdminToken(const platform::AccessToken& logonToken) override;
    bool LogonUser(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
                   platform::AccessToken& token) override;
    bool RunAsUser(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
                   const std::string& application, const std::string& commandLine,
                   std::uint32_t& exitCode) override;
};

class CAdminRights {
public:
    // Results of CheckAdminRights.
    static constexpr int kHasRights = 0;
    static constexpr int kRanAsOtherUser = 1223;
    static constexpr int kNoRights = 5;

    // Takes the owner window (the parent of every message and of the credential prompt) and
    // loads the texts; the accounts are the system's unless others are given.
    explicit CAdminRights(std::unique_ptr<platform::OwnerWindow> ownerWindow,
                          std::unique_ptr<IAccounts> accounts = std::make_unique<SystemAccounts>());
    CAdminRights(const CAdminRights&) = delete;
    CAdminRights& operator=(const CAdminRights&) = delete;
    ~CAdminRights();

    // 0 with administrative rights; 1223 when the program has run again under an
    // administrator's account and that run has ended; 5 when there are none and the user has
    // been told.
    int CheckAdminRights(bool allowAlternativeCredentials);
    // Whether the token (the calling thread's when none is given) is an administrator's.
    bool IsAdmin(const platform::AccessToken* token) { return accounts->IsAdmin(token); }
    // IsAdmin for a logon token, asked while impersonating it.
    bool IsAdminToken(const platform::AccessToken& logonToken) {
        return accounts->IsAdminToken(logonToken);
    }
    // Up to three rounds of prompt, logon, check and run again; true once the run again has
    // ended.
    bool TryAlternativeCredentials();
    // Asks for the account: 0 with the buffers filled, else a Windows error code (1223 when
    // cancelled).
    std::uint32_t PromptCredentials(platform::SecureWideBuffer& userName,
                                    platform::SecureWideBuffer& domain,
                                    platform::SecureWideBuffer& password);
    // Starts this program again with its command line under the account and waits for it.
    // The password buffer is zero-filled whether or not it started.
    bool RunAsUser(const wchar_t* userName, const wchar_t* domain,
                   platform::SecureWideBuffer& password);

    // The exit code of the run under the other account, once CheckAdminRights returned 1223.
    std::uint32_t OtherRunExitCode() const { return otherRunExitCode; }

private:
    std::unique_ptr<platform::OwnerWindow> ownerWindow;
    std::unique_ptr<IAccounts> accounts;
    std::string caption;
    std::string promptCaption;
    std::string promptMessage;
    std::uint32_t otherRunExitCode = 0;
};

// The owner window of a run: the dialog's when it is a dialog run on a display, else the
// console's (standard error and the terminal).
std::unique_ptr<platform::OwnerWindow> MakeAdminRightsOwner(bool consoleRun);
