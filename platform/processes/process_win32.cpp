// Process handles over Windows' own: CreateProcessW with the command line as given, waits, exit
// codes and termination on the process's handle, closed when the last ProcessHandle goes.
#include "platform/base/windows_win32.h"

#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/processes/process.h"

namespace platform {
namespace process_detail {

// One process handle of Windows, shared by the moves of a ProcessHandle.
class Child {
public:
    Child(HANDLE handle, std::uint32_t id) : handle_(handle), id_(id) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { CloseHandle(handle_); }

    HANDLE Get() const { return handle_; }
    std::uint32_t Id() const { return id_; }

private:
    const HANDLE handle_;
    const std::uint32_t id_;
};

}  // namespace process_detail

using process_detail::Child;

std::uint32_t ProcessHandle::Id() const {
    return child_ ? child_->Id() : 0;
}

std::uint32_t ProcessHandle::Wait(std::uint32_t timeoutMs) {
    if (!child_) {
        SetLastError(kErrorInvalidHandle);
        return kWaitFailed;
    }
    switch (WaitForSingleObject(child_->Get(), timeoutMs)) {
        case WAIT_OBJECT_0:
            return kWaitObject0;
        case WAIT_TIMEOUT:
            return kWaitTimeout;
        default:
            return kWaitFailed;
    }
}

bool ProcessHandle::GetExitCode(std::uint32_t& exitCode) {
    if (!child_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(child_->Get(), &code)) {
        return false;
    }
    exitCode = code;
    return true;
}

bool ProcessHandle::Terminate(std::uint32_t exitCode) {
    if (!child_) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // A process that has ended keeps its exit code: Windows refuses to end it again.
    if (WaitForSingleObject(child_->Get(), 0) == WAIT_OBJECT_0) {
        SetLastError(kErrorAccessDenied);
        return false;
    }
    return TerminateProcess(child_->Get(), exitCode) != 0;
}

void ProcessHandle::Close() {
    child_.reset();
}

bool CreateProcess(std::string_view applicationName, std::string_view commandLine,
                   bool inheritHandles, std::uint32_t creationFlags,
                   std::string_view currentDirectory, const StartupInfo& startup,
                   ProcessInformation& info) {
    const std::wstring application = Utf8ToWide(applicationName);
    // CreateProcessW may write into the command line: it gets a copy of its own.
    std::wstring command = Utf8ToWide(commandLine);
    const std::wstring folder = Utf8ToWide(currentDirectory);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    if (startup.useShowWindow) {
        start.dwFlags = STARTF_USESHOWWINDOW;
        start.wShowWindow = startup.showWindow;
    }
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), command.data(),
                        nullptr, nullptr, inheritHandles ? TRUE : FALSE, creationFlags, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &start, &created)) {
        return false;
    }
    CloseHandle(created.hThread);
    info.process = ProcessHandle(std::make_shared<Child>(created.hProcess, created.dwProcessId));
    info.processId = created.dwProcessId;
    return true;
}

bool OpenProcess(std::uint32_t processId, ProcessHandle& handle) {
    handle.Close();
    const HANDLE process = ::OpenProcess(
        SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
    if (process == nullptr) {
        return false;
    }
    handle = ProcessHandle(std::make_shared<Child>(process, processId));
    return true;
}

bool GenerateConsoleCtrlEvent(std::uint32_t ctrlEvent, std::uint32_t processGroupId) {
    // Group 0 would be every process of our own console, ourselves included: refused.
    if (processGroupId == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    return ::GenerateConsoleCtrlEvent(ctrlEvent, processGroupId) != 0;
}

std::string FindProgram(std::string_view program) {
    const std::wstring name = Utf8ToWide(program);
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD chars = SearchPathW(nullptr, name.c_str(), L".exe",
                                        static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (chars == 0) {
            return {};
        }
        if (chars < buffer.size()) {
            return WideToUtf8(std::wstring_view(buffer.data(), chars));
        }
        buffer.resize(chars);
    }
}

std::uint32_t GetCurrentProcessId() {
    return ::GetCurrentProcessId();
}

std::uint32_t GetCurrentThreadId() {
    return ::GetCurrentThreadId();
}

void TerminateCurrentProcessNow() {
    // 1, the code a process killed on Linux is given by the layer there.
    for (;;) {
        TerminateProcess(GetCurrentProcess(), 1);
    }
}

}  // namespace platform
