// File, version and error functions the actions share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/undo_record.h"

// The text of a Windows error code, without the trailing line break; the second form takes the
// thread's last error.
std::string SystemErrorText(std::uint32_t code);
std::string SystemErrorText();

// Whether the existing file can be opened with the access and sharing; the file is closed again.
bool CanOpen(std::string_view path, unsigned access, unsigned share);
// Whether a file exists, tested as the actions test it: read access, read and write sharing.
bool FileExists(std::string_view path);

// Whether anything stands at the path (a file or a folder), whatever its sharing: what a
// rollback must not take for a file of its own.
bool PathExists(std::string_view path);

// A name beside the path that nothing uses yet ("X.backup.mk1", "X.backup.mk2", ...), for a
// user's own file that must make room.
std::string FreeAsideName(std::string_view path);

// A value of HKEY_LOCAL_MACHINE as it stands now: its type and bytes, or that there is none.
UndoRegistryValue CaptureRegistryValue(std::string_view subkey, std::string_view name);
// Writes a value back as it stood, or deletes it when there was none. The key is only opened:
// a key that is gone stays gone. Returns a Windows error code.
std::uint32_t RestoreRegistryValue(const UndoRegistryValue& prior);

// Clears read-only, hidden and system, then deletes the file; a file that cannot be deleted now
// is deleted at the next reboot. False when the attributes cannot be cleared (a missing file)
// or the deletion cannot even be scheduled.
bool ForceDelete(std::string_view path);

// Creates a folder and its missing parents; an existing folder is success.
bool CreateFolderPath(std::string_view path);

class IActionHost;
// Makes a new empty temporary file "MK_XXXX.tmp" in the run's temporary folder, its name shown
// to the host before the file exists, so that a run that ends at any point leaves no file the
// next run does not know of. Empty (last error set) when none can be made.
std::string CreateRecordedTempFile(IActionHost& engine);

// The fixed file version of the file's version resource.
bool GetFileVersion(std::string_view path, std::uint64_t& version);

// Up to four 16-bit numbers a.b.c.d, each followed by any one separator; false for an empty text.
bool ParseVersion(std::string_view text, std::uint64_t& version);

// Whether the installed file is new enough not to be replaced: the version text parses, the file
// has a version, and that version is at least the parsed one.
bool IsNewEnough(std::string_view versionText, std::string_view path);

// Expands an LZ-compressed file; negative on failure.
long LzCopy(std::string_view source, std::string_view dest);

// A path split at its last backslash: without one, all of it is the file name.
struct PathParts {
    std::string folder;
    std::string file;
};
PathParts SplitPath(std::string_view path);
