// LogonUser and CreateProcessWithLogon: the system's own LogonUserW and CreateProcessWithLogonW.
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/security/access_token_win32.h"
#include "platform/security/logon.h"

namespace platform {
namespace {

// An empty domain names this machine, as on Linux: the system itself would take an empty or
// missing domain as a request for a name in the user@domain form.
const wchar_t* DomainOrThisMachine(const wchar_t* domain, const wchar_t* userName) {
    // A user name containing '@' is taken as user@domain, so its domain is passed on as given. For
    // example, "ann@corp" with an empty domain keeps the empty domain, while "ann" with an empty
    // domain gets ".".
    const bool principalName = userName != nullptr && std::wcschr(userName, L'@') != nullptr;
    if ((domain == nullptr || *domain == L'\0') && !principalName) {
        return L".";
    }
    return domain;
}

}  // namespace

bool LogonUser(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
               std::uint32_t logonType, std::uint32_t provider, AccessToken& token) {
    HANDLE handle = nullptr;
    if (!::LogonUserW(userName, DomainOrThisMachine(domain, userName), password, logonType,
                      provider, &handle)) {
        // The system's code is read right after the failing call, before any other call can
        // replace it, and kept as the layer's own last error.
        SetLastError(::GetLastError());
        return false;
    }
    // The token the caller passed in is replaced only on success; on failure it is left as it was.
    token = TokenFromHandle(handle);
    // Success clears the layer's last error so a caller never reads a code left over from an
    // earlier failure.
    SetLastError(kErrorSuccess);
    return true;
}

// Holds the process handle. An empty native_ means no process, which Wait and GetExitCode report
// as kErrorInvalidHandle.
struct LogonProcess::Native {
    WinHandle handle;
};

LogonProcess::LogonProcess() = default;
LogonProcess::LogonProcess(LogonProcess&&) noexcept = default;
LogonProcess& LogonProcess::operator=(LogonProcess&&) noexcept = default;
LogonProcess::~LogonProcess() = default;

std::uint32_t LogonProcess::Wait() {
    if (!native_) {
        SetLastError(kErrorInvalidHandle);
        return WAIT_FAILED;
    }
    // Blocks until the process has ended and gives the raw wait result to the caller; only
    // WAIT_FAILED also sets the last error.
    const DWORD result = WaitForSingleObject(native_->handle.Get(), INFINITE);
    if (result == WAIT_FAILED) {
        SetLastError(::GetLastError());
    }
    return result;
}

bool LogonProcess::GetExitCode(std::uint32_t& exitCode) const {
    if (!native_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    DWORD code = 0;
    // For a process still running, the system reports STILL_ACTIVE as the code rather than
    // failing, so Wait should come first.
    if (!GetExitCodeProcess(native_->handle.Get(), &code)) {
        SetLastError(::GetLastError());
        return false;
    }
    // exitCode is written only on success and is left untouched on every failure.
    exitCode = code;
    return true;
}

void LogonProcess::Close() {
    native_.reset();
}

bool CreateProcessWithLogon(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
                            std::uint32_t logonFlags, std::string_view applicationName,
                            std::string_view commandLine, std::uint32_t creationFlags,
                            LogonProcess& process) {
    // The previous process is dropped first, so a failed call leaves process empty rather than
    // holding an old one.
    process.Close();
    const std::wstring application = Utf8ToWide(applicationName);
    // The call may write into the command line: it gets a copy of its own.
    std::wstring line = Utf8ToWide(commandLine);
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // An empty application name is passed as null, so the system takes the program from the
    // command line.
    if (!CreateProcessWithLogonW(userName, DomainOrThisMachine(domain, userName), password,
                                 logonFlags, application.empty() ? nullptr : application.c_str(),
                                 writable.data(), creationFlags, nullptr, nullptr, &startup,
                                 &info)) {
        SetLastError(::GetLastError());
        return false;
    }
    // Only the process handle is kept; the thread handle is closed at once because nothing here
    // uses it.
    CloseHandle(info.hThread);
    process.native_ =
        std::make_unique<LogonProcess::Native>(LogonProcess::Native{WinHandle(info.hProcess)});
    SetLastError(kErrorSuccess);
    return true;
}

}  // namespace platform
