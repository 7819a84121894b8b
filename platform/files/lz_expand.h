// Expanding files compressed in the LZ ("SZDD") format of the Windows LZ interface.
#pragma once

#include <string_view>

namespace platform {

// Failure results, numbered as the LZ interface numbers them.
enum LzError : long {
    kLzErrorBadInHandle = -1,   // the source cannot be opened
    kLzErrorBadOutHandle = -2,  // the destination cannot be created
    kLzErrorRead = -3,          // the source cannot be read or its data is damaged
    kLzErrorWrite = -4,         // the destination cannot be written
    kLzErrorGlobalAlloc = -5,   // out of memory
    kLzErrorUnknownAlgorithm = -8,
};

// Expands the source into the destination (created or replaced) and returns the number of bytes
// written. A source that is not in the SZDD format is copied as it is, as the LZ interface does
// with an uncompressed file. The source is opened with deny-write sharing. On failure the result
// is negative (an LzError) and the last error says why; a destination that was created is
// deleted (one that could not be reached, because the source cannot be opened or names an
// unknown algorithm, is left alone). A compressed file is good only when it expands to exactly
// the length its header states.
long LzCopy(std::string_view source, std::string_view dest);

}  // namespace platform
