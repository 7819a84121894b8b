// This test program started again as a helper process, with variables added to its environment,
// for the tests that need a second process on either system. The program looks at its
// environment before any test runs (see RunHelperIfAsked) and does the helper's job instead.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <cwchar>

#include "platform/base/wide_win32.h"
#include "platform/base/windows_win32.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support {

using Environment = std::vector<std::pair<std::string, std::string>>;

class SelfProcess {
public:
    // Starts this program with the variables added (replacing those of the same name).
    explicit SelfProcess(const Environment& added) {
        std::vector<std::string> entries;
        for (const auto& [name, value] : added) {
            entries.push_back(name + "=" + value);
        }
        const auto replaced = [&added](const std::string& entry) {
            for (const auto& item : added) {
                if (entry.compare(0, item.first.size() + 1, item.first + "=") == 0) {
                    return true;
                }
            }
            return false;
        };
#ifdef _WIN32
        wchar_t* block = GetEnvironmentStringsW();
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            std::string narrow = platform::WideToUtf8(entry);
            if (!replaced(narrow)) {
                entries.push_back(std::move(narrow));
            }
        }
        FreeEnvironmentStringsW(block);
        std::wstring environment;
        for (const std::string& entry : entries) {
            environment += platform::Utf8ToWide(entry);
            environment.push_back(L'\0');
        }
        environment.push_back(L'\0');
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring commandLine = std::wstring(L"\"") + self + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE,
                           CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                           &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
#else
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!replaced(*entry)) {
                entries.emplace_back(*entry);
            }
        }
        std::vector<char*> envp;
        for (auto& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        if (posix_spawn(&child_, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
            child_ = -1;
        }
#endif
    }
    SelfProcess(const SelfProcess&) = delete;
    SelfProcess& operator=(const SelfProcess&) = delete;
    ~SelfProcess() {
        Succeeded();
    }

    // Waits for the helper; true when it was started and ended with status 0.
    bool Succeeded() {
#ifdef _WIN32
        if (process_ == nullptr) {
            return false;
        }
        DWORD code = 1;
        WaitForSingleObject(process_, INFINITE);
        GetExitCodeProcess(process_, &code);
        CloseHandle(process_);
        process_ = nullptr;
        status_ = static_cast<int>(code);
#else
        if (child_ <= 0) {
            return status_ == 0 && waited_;
        }
        int status = 0;
        if (waitpid(child_, &status, 0) == child_ && WIFEXITED(status)) {
            status_ = WEXITSTATUS(status);
        }
        child_ = -1;
#endif
        waited_ = true;
        return status_ == 0;
    }

private:
#ifdef _WIN32
    HANDLE process_ = nullptr;
#else
    pid_t child_ = -1;
#endif
    int status_ = -1;
    bool waited_ = false;
};

// Runs the helper's job and ends the program, when the variable is set; call it from a
// namespace-scope initialiser of the test file so that it happens before any test runs.
inline int RunHelperIfAsked(const char* variable, const std::function<int(const char*)>& job) {
    if (const char* value = std::getenv(variable); value != nullptr) {
        std::_Exit(job(value));
    }
    return 0;
}

}  // namespace testing_support
