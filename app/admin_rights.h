// Administrative rights: the check at start-up and the run again under an administrator's
// account when the user has the password of one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/security/access_token.h"
#include "platform/security/credentials.h"
#include "platform/security/secure_buffer.h"

class CAdminRights {
public:
    // Results of CheckAdminRights.
    static constexpr int kHasRights = 0;
    static constexpr int kRanAsOtherUser = 1223;
    static constexpr int kNoRights = 5;

    // Takes the owner window (the parent of every message and of the credential prompt) and
    // loads the texts.
    explicit CAdminRights(std::unique_ptr<platform::OwnerWindow> ownerWindow);
    CAdminRights(const CAdminRights&) = delete;
    CAdminRights& operator=(const CAdminRights&) = delete;
    ~CAdminRights();

    // 0 with administrative rights; 1223 when the program has run again under an
    // administrator's account and that run has ended; 5 when there are none and the user has
    // been told.
    int CheckAdminRights(bool allowAlternativeCredentials);
    // Whether the token (the calling thread's when none is given) is an administrator's.
    bool IsAdmin(const platform::AccessToken* token);
    // IsAdmin for a logon token, asked while impersonating it.
    bool IsAdminToken(const platform::AccessToken& logonToken);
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
    std::string caption;
    std::string promptCaption;
    std::string promptMessage;
    std::uint32_t otherRunExitCode = 0;
};

// The owner window of a run: the dialog's when it is a dialog run on a display, else the
// console's (standard error and the terminal).
std::unique_ptr<platform::OwnerWindow> MakeAdminRightsOwner(bool consoleRun);
