// The interface behind the log stream: where a library line gets its prefix and goes.
#pragma once

#include <ostream>

namespace Kel {

class ILogImplementation {
public:
    virtual ~ILogImplementation() = default;
    // Writes the line prefix: time of day and thread.
    virtual void writePrefix(std::ostream& out) = 0;
};

}  // namespace Kel
