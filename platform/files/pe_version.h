// The fixed file version of a PE file's version resource, read by our own PE/COFF reader.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

// The file version of the first version resource (type 16, name 1 when there is one, first
// language): (dwFileVersionMS << 32) | dwFileVersionLS of its VS_FIXEDFILEINFO. PE32 and PE32+.
// False with the last error 2, 3 or 5 when the file cannot be read, 1813 when it is a PE file
// without a version resource, and 1812 when it is no PE file or its structures do not hold
// together (a section running past the end of the file, offsets outside it, a wrong signature). The
// file is read in small bounded pieces; nothing it claims makes the reader loop or read without
// limit.
bool GetFileVersion(std::string_view path, std::uint64_t& version);

// The same reader over bytes in memory.
bool GetFileVersionFromBytes(std::span<const std::uint8_t> bytes, std::uint64_t& version);

}  // namespace platform
