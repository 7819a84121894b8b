// Moves and deletions delayed until the next start of the system root, recorded as Windows
// records them, and carried out by `sysroot boot`.
// Linux only: Windows keeps and carries out its own delayed renames at start-up.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr char kSessionManagerKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char kPendingRenamesValue[] = "PendingFileRenameOperations";

// One delayed operation, with full Windows paths (without the "\??\" prefix).
struct PendingRename {
    std::string source;
    std::string dest;  // empty: delete the source
    bool replaceExisting = false;

    bool operator==(const PendingRename&) const = default;
};

// The REG_MULTI_SZ of the value: for each operation the source as "\??\" and its full path, then
// the destination as "\??\" and its path, prefixed with "!" when it may be replaced, or an empty
// string for a delete; a final empty string ends the list.
std::vector<std::uint8_t> EncodePendingRenames(const std::vector<PendingRename>& renames);
// Reads the pairs back; a pair cut short ends the list.
std::vector<PendingRename> DecodePendingRenames(std::span<const std::uint8_t> data);

// The full Windows path Windows records: a drive path as written (with backslashes), anything
// else (a host path, a relative path) as the drive path it maps to.
std::string FullWindowsPath(std::string_view path);

// Appends one operation to the value, in one registry transaction; false with the last error.
bool RecordPendingRename(std::string_view source, std::string_view dest, bool replaceExisting);

// The operations waiting for the next start.
std::vector<PendingRename> ReadPendingRenames();

struct PendingRenameResult {
    PendingRename rename;
    std::uint32_t error = 0;  // 0 when it was carried out
};

// Carries the operations out in order and clears the value, as Windows does at start-up: a
// delete removes the file (or empty folder) even when it is read-only; a move replaces an
// existing destination only when the operation allows it. An operation that fails is dropped
// as well. Share modes are not looked at: at start-up nothing holds a file open.
std::vector<PendingRenameResult> CarryOutPendingRenames(std::uint32_t& registryError);

}  // namespace platform
