// Logon with a user name and password, and programs started under another account.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/security/access_token.h"

namespace platform {

namespace security_detail {
class SuSession;
}

// Logon types and providers, numbered as Windows numbers them.
constexpr std::uint32_t kLogon32LogonInteractive = 2;
constexpr std::uint32_t kLogon32ProviderDefault = 0;
// Logon flags of CreateProcessWithLogon.
constexpr std::uint32_t kLogonWithProfile = 0x1;
// Creation flags of CreateProcessWithLogon.
constexpr std::uint32_t kCreateDefaultErrorMode = 0x04000000;
constexpr std::uint32_t kCreateNewConsole = 0x00000010;

// LogonUser: checks the name and password of a local account for real, with the system's own
// su, and gives the account's token. The domain must name this machine: empty, ".", or its host
// name (without regard to case); an account of another domain cannot be checked here. False
// with the last error set: 1326 for an unknown account, a wrong password or an account that may
// not log in; 1315 for a name that cannot be an account's; 87 for a logon type other than
// interactive.
bool LogonUser(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
               std::uint32_t logonType, std::uint32_t provider, AccessToken& token);

// A program started by CreateProcessWithLogon. Its output reaches the caller's standard
// output while the caller waits for it.
class LogonProcess {
public:
    LogonProcess();
    LogonProcess(LogonProcess&&) noexcept;
    LogonProcess& operator=(LogonProcess&&) noexcept;
    ~LogonProcess();

    bool IsValid() const { return session_ != nullptr; }
    // WaitForSingleObject without a time-out: relays the program's output (to the stream set
    // with SetOutput, standard output unless changed) until it ends. kWaitObject0 of
    // process.h (0), or kWaitFailed with the last error 6 for a handle that is not valid.
    std::uint32_t Wait();
    // The program's exit code once Wait has returned.
    bool GetExitCode(std::uint32_t& exitCode) const;
    void SetOutput(std::FILE* output) { output_ = output; }
    void Close();

private:
    friend bool CreateProcessWithLogon(const wchar_t*, const wchar_t*, const wchar_t*,
                                       std::uint32_t, std::string_view, std::string_view,
                                       std::uint32_t, LogonProcess&);
    std::unique_ptr<security_detail::SuSession> session_;
    std::FILE* output_ = stdout;
    bool ended_ = false;
    std::uint32_t exitCode_ = 0;
};

// CreateProcessWithLogon: starts the program (a Windows or host path) with the arguments of
// the command line (split as CreateProcess splits it, the first being the program as
// written) as the account, in a new session and process group, on the same system root and
// in the caller's current folder, with the caller's environment. It runs through the
// system's own su on a pseudo-terminal of its own, so the account's password is checked
// again and typed into su, never handed over as an argument or in the environment. False
// with the last error set as LogonUser sets it, or 2 when the program is missing.
bool CreateProcessWithLogon(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
                            std::uint32_t logonFlags, std::string_view applicationName,
                            std::string_view commandLine, std::uint32_t creationFlags,
                            LogonProcess& process);

}  // namespace platform
