// setup-server's own log files.
#include "tools/setup-server/server_log.h"

#include <atomic>

#include "DiduzuVor/logging/csd_event_log_adapter.h"
#include "DiduzuVor/logging/log_stream.h"

namespace setup_server {
namespace {

std::atomic<bool> logging{false};

}  // namespace

ServerLog::ServerLog(const std::string& folder) {
    if (folder.empty()) {
        return;
    }
    auto& adapter = Kel::CsdEventLogAdapter::instance();
    adapter.setDirectory(folder);
    adapter.setLogName("setup-server");
    adapter.setLineEnding(2);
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
    logging = false;
    Kel::CsdEventLogAdapter::instance().stop();
    Kel::setLogRouting(false);
}

void LogLine(const std::string& line) {
    if (logging) {
        Kel::LogStream() << line;
    }
}

}  // namespace setup_server
