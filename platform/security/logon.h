// Logon with a user name and password, and programs started under another account.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/security/access_token.h"

namespace platform {

// Logon types and providers, numbered as Windows numbers them.
constexpr std::uint32_t kLogon32LogonInteractive = 2;
constexpr std::uint32_t kLogon32ProviderDefault = 0;
// Logon flags of CreateProcessWithLogon.
constexpr std::uint32_t kLogonWithProfile = 0x1;
// Creation flags of CreateProcessWithLogon.
constexpr std::uint32_t kCreateDefaultErrorMode = 0x04000000;
constexpr std::uint32_t kCreateNewConsole = 0x00000010;

// LogonUser: checks the name and password of an account and gives the account's token. An
// empty domain names this machine. False with the last error set: 1326 for an unknown account,
// a wrong password or an account that may not log in.
//
// On Linux the check is the system's own su, for a local account: the domain must name this
// machine (empty, ".", or its host name without regard to case); 1315 for a name that cannot be
// an account's, 87 for a logon type other than interactive.
bool LogonUser(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
               std::uint32_t logonType, std::uint32_t provider, AccessToken& token);

// A program started by CreateProcessWithLogon. On Linux its output reaches the caller's
// standard output while the caller waits for it; on Windows it writes to the console it was
// given (its own with kCreateNewConsole).
class LogonProcess {
public:
    struct Native;

    LogonProcess();
    LogonProcess(LogonProcess&&) noexcept;
    LogonProcess& operator=(LogonProcess&&) noexcept;
    ~LogonProcess();

    bool IsValid() const { return native_ != nullptr; }
    // WaitForSingleObject without a time-out: until the program ends (on Linux relaying its
    // output to the stream set with SetOutput, standard output unless changed). kWaitObject0 of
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
    std::unique_ptr<Native> native_;
    std::FILE* output_ = stdout;
};

// CreateProcessWithLogon: starts the program with the command line (its first argument being
// the program as written) as the account, in the caller's current folder. False with the last
// error set as LogonUser sets it, or 2 when the program is missing.
//
// On Linux the program (a Windows or host path) gets the arguments of the command line split
// as CreateProcess splits it and runs in a new session and process group on the same system
// root, with the caller's environment, through the system's own su on a pseudo-terminal of its
// own: the account's password is checked again and typed into su, never handed over as an
// argument or in the environment.
bool CreateProcessWithLogon(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
                            std::uint32_t logonFlags, std::string_view applicationName,
                            std::string_view commandLine, std::uint32_t creationFlags,
                            LogonProcess& process);

}  // namespace platform
