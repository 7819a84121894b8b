// Registry, temporary-file and version functions the actions share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/undo_record.h"

// A value of HKEY_LOCAL_MACHINE as it stands now: its type and bytes, or that there is none.
UndoRegistryValue CaptureRegistryValue(std::string_view subkey, std::string_view name);
// Writes a value back as it stood, or deletes it when there was none. The key is only opened:
// a key that is gone stays gone. Returns a Windows error code.
std::uint32_t RestoreRegistryValue(const UndoRegistryValue& prior);

class IActionHost;
// Makes a new empty temporary file "MK_XXXX.tmp" in the run's temporary folder, its name shown
// to the host before the file exists, so that a run that ends at any point leaves no file the
// next run does not know of. Empty (last error set) when none can be made.
std::string CreateRecordedTempFile(IActionHost& engine);

// Up to four 16-bit numbers a.b.c.d, each followed by any one separator; false for an empty text.
bool ParseVersion(std::string_view text, std::uint64_t& version);

// Whether the installed file is new enough not to be replaced: the version text parses, the file
// has a version, and that version is at least the parsed one.
bool IsNewEnough(std::string_view versionText, std::string_view path);
