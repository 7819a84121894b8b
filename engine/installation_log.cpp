// The installation log: a byte-order mark, a header, and time-stamped lines ending in CR LF.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "DiduzuVor/url_secrets.h"
#include "engine/installer.h"
#include "engine/log_format.h"
#include "platform/base/calendar.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "ui/string_table.h"

namespace {

constexpr std::size_t kRecentLineCount = 10;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// A wide line longer than this is cut: the format is ours, the data may not be.
constexpr std::size_t kMaxWideLine = 1 << 20;

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    platform::ToLocalTime(now, local);
    return local;
}

// The long date form, e.g. "Saturday, December 12, 2026".
std::string LongDate(const std::tm& date) {
    char weekdayMonth[64];
    char year[16];
    std::strftime(weekdayMonth, sizeof weekdayMonth, "%A, %B ", &date);
    std::strftime(year, sizeof year, ", %Y", &date);
    return std::string(weekdayMonth) + std::to_string(date.tm_mday) + year;
}

// CR LF pairs, lone CRs and lone LFs all become CR LF.
std::string WithCrLf(std::string_view text) {
    std::string converted;
    converted.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            converted += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (c == '\n') {
            converted += "\r\n";
        } else {
            converted.push_back(c);
        }
    }
    return converted;
}

}  // namespace

void CInstaller::OpenLog() {
    // Shared for reading only: a second run naming the same log gets none, rather than cutting
    // this one short while it is written. The log names the terminal and the machine: a log this
    // run makes is its owner's only; a file that was there (a device, a pipe, an earlier log)
    // keeps the access it had.
    if (!logFile.Open(logPath, platform::kAccessWrite, platform::Creation::kCreateAlways,
                      platform::kShareRead, 0, platform::FileSecurity::kOwnerOnly)) {
        // The engine works on without a log; say so where a technician can see it.
        std::fprintf(stderr, "The installation log \"%s\" cannot be created: %s\n", logPath.c_str(),
                     platform::SystemErrorText().c_str());
        return;
    }
    logFile.Write(kByteOrderMark, 3);
    WriteLogLine(FormatMessageId(110, {LongDate(LocalNow())}));
    completion.SetLogPath(logPath);
}

void CInstaller::WriteLogLine(std::string_view text) {
    if (!logFile.IsOpen()) {
        return;
    }
    std::lock_guard lock(logLock);
    const std::tm now = LocalNow();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &now);
    // Addresses in the log carry the terminal's access key: its value never reaches the file.
    std::string converted = WithCrLf(Kel::MaskUrlSecrets(text));
    logFile.Write(std::string_view(stamp));
    logFile.Write(converted);
    logFile.Write(std::string_view("\r\n"));
    recentLines.push_back(std::move(converted));
    while (recentLines.size() > kRecentLineCount) {
        recentLines.pop_front();
    }
}

std::string FormatLogLine(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    return text;
}

std::string FormatWideLogLine(const wchar_t* format, va_list args) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (length >= 0) {
            buffer.resize(static_cast<std::size_t>(length));
            break;
        }
        // vswprintf only says that the buffer was too small or the format bad: grow up to a
        // limit, then give up on the text and keep the line.
        if (buffer.size() >= kMaxWideLine) {
            buffer.clear();
            break;
        }
        buffer.resize(buffer.size() * 4);
    }
    std::string utf8;
    for (const wchar_t c : buffer) {
        platform::AppendUtf8(utf8, static_cast<char32_t>(c));
    }
    return utf8;
}

void CInstaller::Log(const char* format, ...) {
    if (!logFile.IsOpen()) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string text = FormatLogLine(format, args);
    va_end(args);
    WriteLogLine(text);
}

void CInstaller::LogWide(const wchar_t* format, ...) {
    if (!logFile.IsOpen()) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string text = FormatWideLogLine(format, args);
    va_end(args);
    WriteLogLine(text);
}

void CInstaller::LogId(int id, std::initializer_list<std::string_view> inserts) {
    if (!logFile.IsOpen()) {
        return;
    }
    WriteLogLine(FormatMessageId(id, inserts));
}

void CInstaller::ReportFailure(int code) {
    std::string joined;
    {
        std::lock_guard lock(logLock);
        for (std::size_t i = 0; i < recentLines.size(); ++i) {
            if (i > 0) {
                joined += "\r\n";
            }
            joined += recentLines[i];
        }
    }
    completion.SetFailure(std::move(joined), code);
}

std::deque<std::string> CInstaller::RecentLines() const {
    std::lock_guard lock(logLock);
    return recentLines;
}
