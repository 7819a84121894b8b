// The process's standard output written without the C library's buffers.
#pragma once

#include <string_view>

namespace platform {

// Writes the bytes to standard output in one system call, so that texts written by different
// threads (each serialised by its caller) do not interleave; a call interrupted before it wrote
// anything is made again. What the system refuses (a closed output) is dropped.
void WriteStandardOutput(std::string_view bytes);

}  // namespace platform
