// Line prefix of the default log implementation.
#include "DiduzuVor/logging/csd_event_log_adapter.h"

#include <unistd.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <iomanip>

namespace Kel {

CsdEventLogAdapter& CsdEventLogAdapter::instance() {
    static CsdEventLogAdapter adapter;
    return adapter;
}

void CsdEventLogAdapter::writePrefix(std::ostream& out) {
    const auto now = boost::posix_time::microsec_clock::universal_time();
    const std::int64_t micros = now.time_of_day().total_microseconds();
    formatPrefix(out, micros, static_cast<std::uint64_t>(gettid()));
}

void CsdEventLogAdapter::formatPrefix(std::ostream& out, std::int64_t microsecondsOfDay,
                                      std::uint64_t threadId) {
    const std::int64_t millis = microsecondsOfDay / 1000;
    const auto fill = out.fill('0');
    out << std::setw(2) << millis / 3'600'000 << ':' << std::setw(2) << millis / 60'000 % 60 << ':'
        << std::setw(2) << millis / 1000 % 60 << '.' << std::setw(3) << millis % 1000
        << " [T:" << std::setw(6) << threadId << "] ";
    out.fill(fill);
}

}  // namespace Kel
