// The prompt's terminal on Windows: the console's input buffer without line input, echo or
// Ctrl+C handling (so the prompt sees each key), read with ReadConsoleW, and its screen buffer,
// written with WriteConsoleW; the input mode is put back afterwards.
#include <string>

#include "platform/base/wide_win32.h"
#include "platform/base/windows_win32.h"
#include "platform/security/console_terminal.h"

namespace platform::security_detail {

struct ConsoleTerminal::Native {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    DWORD savedMode = 0;
    std::string pending;  // the rest of the last character's UTF-8 bytes
};

namespace {

HANDLE OpenConsoleBuffer(const std::wstring& name) {
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

ConsoleTerminal::ConsoleTerminal(const std::string& name) {
    const HANDLE input = OpenConsoleBuffer(name.empty() ? L"CONIN$" : Utf8ToWide(name));
    if (input == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD mode = 0;
    // A file or a device that is no console has no console mode.
    if (!GetConsoleMode(input, &mode)) {
        CloseHandle(input);
        return;
    }
    const HANDLE output = OpenConsoleBuffer(name.empty() ? L"CONOUT$" : Utf8ToWide(name));
    if (output == INVALID_HANDLE_VALUE) {
        CloseHandle(input);
        return;
    }
    const DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                  ENABLE_PROCESSED_INPUT);
    if (!SetConsoleMode(input, raw)) {
        CloseHandle(output);
        CloseHandle(input);
        return;
    }
    native_ = std::make_unique<Native>();
    native_->input = input;
    native_->output = output;
    native_->savedMode = mode;
}

ConsoleTerminal::~ConsoleTerminal() {
    if (native_) {
        SetConsoleMode(native_->input, native_->savedMode);
        CloseHandle(native_->output);
        CloseHandle(native_->input);
    }
}

bool ConsoleTerminal::ReadByte(char& c) {
    if (native_->pending.empty()) {
        wchar_t units[2] = {};
        DWORD read = 0;
        if (!ReadConsoleW(native_->input, units, 1, &read, nullptr) || read != 1) {
            return false;
        }
        std::size_t count = 1;
        // A character beyond the first plane comes as two UTF-16 units.
        if (units[0] >= 0xD800 && units[0] <= 0xDBFF &&
            ReadConsoleW(native_->input, units + 1, 1, &read, nullptr) && read == 1) {
            count = 2;
        }
        native_->pending = WideToUtf8(std::wstring_view(units, count));
        if (native_->pending.empty()) {
            return false;
        }
    }
    c = native_->pending.front();
    native_->pending.erase(0, 1);
    return true;
}

void ConsoleTerminal::Write(std::string_view text) {
    std::string lines;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back('\r');
        }
        lines.push_back(c);
    }
    std::wstring wide = Utf8ToWide(lines);
    std::wstring_view rest(wide);
    while (!rest.empty()) {
        DWORD written = 0;
        if (!WriteConsoleW(native_->output, rest.data(), static_cast<DWORD>(rest.size()), &written,
                           nullptr) ||
            written == 0) {
            return;
        }
        rest.remove_prefix(written);
    }
}

}  // namespace platform::security_detail
