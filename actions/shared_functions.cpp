// Registry, temporary-file and version functions the actions share.
#include "actions/shared_functions.h"

#include <chrono>
#include <random>

#include "host/action_host.h"
#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_helpers.h"
#include "platform/files/file_ops.h"
#include "platform/files/pe_version.h"
#include "platform/processes/process.h"
#include "platform/registry/registry.h"

namespace {

// Marks the hive in each stored key; capture and restore both work only under HKEY_LOCAL_MACHINE.
constexpr std::string_view kMachinePrefix = "HKLM\\";

}  // namespace

// This never fails. A key that cannot be opened and a value that cannot be read both count as
// absent, with type 0 and no data, so restoring such a value deletes it.
UndoRegistryValue CaptureRegistryValue(std::string_view subkey, std::string_view name) {
    UndoRegistryValue prior;
    prior.key = std::string(kMachinePrefix) + std::string(subkey);
    prior.name = name;
    platform::RegKey key;
    if (platform::RegKey::Open(platform::RootKey::kLocalMachine, subkey, key) == 0) {
        prior.existed = key.QueryValue(name, &prior.type, &prior.data) == 0;
    }
    if (!prior.existed) {
        prior.type = 0;
        prior.data.clear();
    }
    return prior;
}

std::uint32_t RestoreRegistryValue(const UndoRegistryValue& prior) {
    std::string_view subkey = prior.key;
    // The prefix written by CaptureRegistryValue is stripped; a key without it is opened as given.
    if (subkey.substr(0, kMachinePrefix.size()) == kMachinePrefix) {
        subkey.remove_prefix(kMachinePrefix.size());
    }
    platform::RegKey key;
    std::uint32_t error = platform::RegKey::Open(platform::RootKey::kLocalMachine, subkey, key);
    if (error != 0) {
        // An open failure is returned only when a value must be written back. An absent value
        // under a key that cannot be opened counts as restored.
        return prior.existed ? error : 0;
    }
    if (!prior.existed) {
        error = key.DeleteValue(prior.name);
        // A value that is already gone counts as deleted.
        return error == platform::kErrorFileNotFound ? 0 : error;
    }
    return key.SetValue(prior.name, prior.type, prior.data.data(), prior.data.size());
}

bool ParseVersion(std::string_view text, std::uint64_t& version) {
    version = 0;
    if (text.empty()) {
        return false;
    }
    std::uint64_t fields[4] = {0, 0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint64_t number = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Only the low 16 bits count, so the number may wrap freely.
            number = number * 10 + static_cast<std::uint64_t>(text[pos] - '0');
            number &= 0xFFFF;
            ++pos;
        }
        fields[i] = number;
        if (pos >= text.size()) {
            break;
        }
        ++pos;  // whatever separates the numbers
    }
    version = (fields[0] << 48) | (fields[1] << 32) | (fields[2] << 16) | fields[3];
    return true;
}

// An empty version text, or a file with no readable version, counts as not new enough.
bool IsNewEnough(std::string_view versionText, std::string_view path) {
    std::uint64_t wanted = 0;
    std::uint64_t installed = 0;
    return ParseVersion(versionText, wanted) && platform::GetFileVersion(path, installed) &&
           installed >= wanted;
}

std::string CreateRecordedTempFile(IActionHost& engine) {
    // Each thread has one generator, seeded from the clock and the process id, so separate runs
    // are unlikely to try the same numbers.
    static thread_local std::minstd_rand random(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                              (platform::GetCurrentProcessId() << 7)));
    const std::string folder = engine.Expand("%Temp%");
    for (int attempt = 0; attempt < 256; ++attempt) {
        // The number always lies between 1 and 65535, never 0.
        const unsigned unique = 1 + static_cast<unsigned>(random() % 0xFFFF);
        const std::string name = platform::GetTempFileName(folder, "MK_", unique);
        if (name.empty()) {
            return {};
        }
        if (platform::PathExists(name)) {
            continue;
        }
        engine.RecordTemporaryFile(name);
        platform::File file;
        if (file.Open(name, platform::kAccessWrite, platform::Creation::kCreateNew,
                      platform::kShareRead)) {
            return name;
        }
        // Create-new fails when another process took the name after the existence check. Only that
        // case tries a new number; any other error ends the search.
        if (platform::GetLastError() != platform::kErrorFileExists) {
            return {};
        }
    }
    // After 256 names that are all taken, the caller finds "file exists" as the last error.
    platform::SetLastError(platform::kErrorFileExists);
    return {};
}
