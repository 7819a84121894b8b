// setup-server's own log files.
#include "tools/setup-server/server_log.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "DiduzuVor/logging/csd_event_log_adapter.h"
#include "DiduzuVor/logging/log_stream.h"

namespace setup_server {
namespace {

// Read by LogLine on every call. It is set only while a ServerLog built with a non-empty folder
// lives, so lines sent before it starts or after it ends are dropped.
std::atomic<bool> logging{false};

}  // namespace

ServerLog::ServerLog(const std::string& folder) {
    // An empty folder leaves active_ false. The destructor then does nothing, and the flag stays
    // off, so LogLine writes nothing.
    if (folder.empty()) {
        return;
    }
    auto& adapter = Kel::CsdEventLogAdapter::instance();
    adapter.setDirectory(folder);
    adapter.setLogName("setup-server");
    adapter.setLineEnding(2);
    // Files past the age limit are purged once here, before the writer's own purging is switched
    // on for the rest of the run.
    adapter.purgeOldFiles(kKeepDays);
    adapter.setPurgeEnabled(true);
    Kel::setLogRouting(true);
    logging = true;
    active_ = true;
}

ServerLog::~ServerLog() {
    if (!active_) {
        return;
    }
    // The flag is cleared before the adapter stops, so LogLine stops queueing lines into a writer
    // that is shutting down.
    logging = false;
    Kel::CsdEventLogAdapter::instance().stop();
    Kel::setLogRouting(false);
}

// Example: the bytes a, newline, b, backslash become a\x0Ab\\. The newline byte 0x0A is split into
// its two hex digits, and the backslash is doubled so that a literal "\x" in client text cannot
// pass for an escape.
std::string LogSafe(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            safe += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            safe += c;
        } else {
            safe += "\\x";
            safe += kHex[byte >> 4];
            safe += kHex[byte & 0x0F];
        }
    }
    return safe;
}

void KeepPrivate(const std::string& folder) {
    std::error_code error;
    // The error_code overloads keep a folder that cannot be made or listed from throwing: the loop
    // below then sees no entries.
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // Only the service's own files: a link is left as it is rather than followed.
        if (entry.is_regular_file(error) && !entry.is_symlink(error)) {
            ::chmod(entry.path().c_str(), 0600);
        }
    }
}

void LogLine(const std::string& line) {
    if (logging) {
        Kel::LogStream() << line;
    }
}

}  // namespace setup_server
