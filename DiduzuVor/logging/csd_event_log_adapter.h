// The default log implementation of the shared library.
#pragma once

#include <cstdint>
#include <ostream>

#include "DiduzuVor/logging/log_implementation.h"

namespace Kel {

class CsdEventLogAdapter : public ILogImplementation {
public:
    // The one instance, created on first use.
    static CsdEventLogAdapter& instance();

    void writePrefix(std::ostream& out) override;

    // The prefix for a given UTC time of day and thread id, e.g. "07:05:09.042 [T:000042] ".
    static void formatPrefix(std::ostream& out, std::int64_t microsecondsOfDay,
                             std::uint64_t threadId);

private:
    CsdEventLogAdapter() = default;
};

}  // namespace Kel
