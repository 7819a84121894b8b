// LogonUser and CreateProcessWithLogon over the system's own su.
// Linux only: Windows provides logons itself.
#include "platform/security/logon.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/base/command_line_split.h"
#include "platform/base/last_error.h"
#include "platform/base/paths.h"
#include "platform/base/sysroot.h"
#include "platform/base/text.h"
#include "platform/security/access_token_posix.h"
#include "platform/security/su_session_posix.h"
#include "platform/security/wide_text.h"

namespace platform {
namespace {

// Results of Wait, numbered as WaitForSingleObject numbers them.
constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
constexpr std::size_t kMaxAccountName = 256;

// A name su and the account database take as one account's name: no option look-alike, no
// blank, separator or control character.
bool IsAccountName(const std::string& name) {
    // A leading '-' would be read by su as an option.
    if (name.empty() || name.size() > kMaxAccountName || name[0] == '-') {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass this test, so UTF-8 names are accepted.
        if (byte <= ' ' || byte == 0x7F || c == ':' || c == '/' || c == '\\' || c == '@') {
            return false;
        }
    }
    return true;
}

// Empty and "." mean this machine; any other domain must match the host name, compared ignoring
// ASCII case only, and if the host name cannot be read it is refused.
bool IsThisMachine(const std::string& domain) {
    if (domain.empty() || domain == ".") {
        return true;
    }
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host) != 0) {
        return false;
    }
    return AsciiLower(domain) == AsciiLower(host);
}

// The account named by a user name and domain, or the last error set.
bool FindAccount(const wchar_t* userName, const wchar_t* domain, std::string& name, uid_t& uid) {
    // A null name or domain reads as empty; an empty name fails the account-name check below with
    // 1315.
    name = ToUtf8(userName != nullptr ? std::wstring_view(userName) : std::wstring_view());
    const std::string domainName =
        ToUtf8(domain != nullptr ? std::wstring_view(domain) : std::wstring_view());
    if (!IsAccountName(name)) {
        SetLastError(kErrorInvalidAccountName);
        return false;
    }
    // Any getpwnam_r failure, including a buffer too small for the entry, reads as an unknown
    // account; a foreign domain gives the same 1326.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (!IsThisMachine(domainName) ||
        getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        SetLastError(kErrorLogonFailure);
        return false;
    }
    uid = found->pw_uid;
    return true;
}

// A null password gives an empty secret.
void ToSecret(const wchar_t* password, SecureBytes& secret) {
    if (password != nullptr) {
        AppendUtf8(std::wstring_view(password), secret);
    }
}

// One word for /bin/sh: in single quotes, with each single quote closed, escaped and reopened.
std::string ShellQuote(std::string_view word) {
    // Example: it's becomes 'it'\''s', which the shell reads back as the single word it's.
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

// A relative root is joined to the current folder; if getcwd fails, the root is returned
// unchanged.
std::string AbsoluteSysroot() {
    std::string root = SysrootDir();
    if (!root.empty() && root[0] != '/') {
        char cwd[PATH_MAX] = {};
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            root = std::string(cwd) + "/" + root;
        }
    }
    return root;
}

}  // namespace

bool LogonUser(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
               std::uint32_t logonType, std::uint32_t /*provider*/, AccessToken& token) {
    // Only interactive logons are accepted; the provider is not looked at.
    if (logonType != kLogon32LogonInteractive) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    std::string name;
    uid_t uid = 0;
    if (!FindAccount(userName, domain, name, uid)) {
        return false;
    }
    SecureBytes secret;
    ToSecret(password, secret);
    security_detail::SuSession su;
    security_detail::SuRequest request;
    request.user = name;
    request.password = &secret;
    // su runs a command that only exits 0, so any nonzero result from Finish is reported as 1326.
    request.command = "exit 0";
    const std::uint32_t started = su.Start(request);
    if (started != kErrorSuccess) {
        SetLastError(started);
        return false;
    }
    if (su.Finish(nullptr) != 0) {
        SetLastError(kErrorLogonFailure);
        return false;
    }
    // The token is built from the account's uid found in the account database, not from the su
    // session.
    token = TokenForUser(uid);
    SetLastError(kErrorSuccess);
    return true;
}

struct LogonProcess::Native {
    security_detail::SuSession session;
    bool ended = false;
    std::uint32_t exitCode = 0;
};

LogonProcess::LogonProcess() = default;
LogonProcess::LogonProcess(LogonProcess&&) noexcept = default;
LogonProcess& LogonProcess::operator=(LogonProcess&&) noexcept = default;
LogonProcess::~LogonProcess() = default;

// The first call waits through Finish and stores the exit code; later calls return at once.
std::uint32_t LogonProcess::Wait() {
    if (!native_) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
    }
    if (!native_->ended) {
        native_->exitCode = static_cast<std::uint32_t>(native_->session.Finish(output_));
        native_->ended = true;
    }
    return kWaitObject0;
}

bool LogonProcess::GetExitCode(std::uint32_t& exitCode) const {
    if (!native_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    exitCode = native_->ended ? native_->exitCode : 259;  // still active
    return true;
}

// Destroys the session; afterwards IsValid is false, and Wait and GetExitCode fail with the last
// error 6.
void LogonProcess::Close() {
    native_.reset();
}

bool CreateProcessWithLogon(const wchar_t* userName, const wchar_t* domain, const wchar_t* password,
                            std::uint32_t /*logonFlags*/, std::string_view applicationName,
                            std::string_view commandLine, std::uint32_t /*creationFlags*/,
                            LogonProcess& process) {
    // An earlier process is dropped first, so a failed start leaves process not valid.
    process.Close();
    std::string name;
    uid_t uid = 0;
    if (!FindAccount(userName, domain, name, uid)) {
        return false;
    }
    // The account is checked before the program, so an unknown account gives 1326 even when the
    // program is also missing (2).
    const std::string program = ToHostPath(applicationName);
    if (program.empty() || access(program.c_str(), F_OK) != 0) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    // arguments[0], the program as written, is skipped because the host path takes its place:
    // "app.exe -x" runs as exec '/host/app.exe' '-x', and exec makes the shell become the program.
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    std::string command = "exec " + ShellQuote(program);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        command += " " + ShellQuote(arguments[i]);
    }

    SecureBytes secret;
    ToSecret(password, secret);
    // native moves into process only after Start succeeds; on failure the session is destroyed
    // with native.
    auto native = std::make_unique<LogonProcess::Native>();
    security_detail::SuRequest request;
    request.user = name;
    request.password = &secret;
    request.command = command;
    // The program works on the system root of the program that started it.
    request.environment.emplace_back("MARNOCK_SYSROOT", AbsoluteSysroot());
    // A start error is passed on as the last error unchanged.
    const std::uint32_t started = native->session.Start(request);
    if (started != kErrorSuccess) {
        SetLastError(started);
        return false;
    }
    process.native_ = std::move(native);
    SetLastError(kErrorSuccess);
    return true;
}

}  // namespace platform
