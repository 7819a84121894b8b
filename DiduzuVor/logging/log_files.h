// Pieces of the log files that both log implementations share: line endings, the hex and
// printable forms of data, and the purge of files older than some days.
#pragma once

#include <cstdint>
#include <string>

namespace Kel {

// Mode 1: CR LF, CR and LF become LF; mode 2: an LF without a CR before it becomes CR LF;
// mode 3: CR LF, CR and LF become CR; any other mode leaves the text as it is.
std::string convertLineEnding(const std::string& text, int mode);

// Deletes the files folder + name + "_*" last written more than days calendar days before now
// (UTC); days is kept within 1 to 180. A folder that ends in neither separator gets a backslash.
bool purgeFilesOlderThan(const std::string& directory, const std::string& name, int days,
                         std::int64_t nowSeconds);

// The host's name as the socket library reports it, at most 254 bytes.
std::string hostName();

}  // namespace Kel
