// File, version and error functions the actions share.
#include "actions/shared_functions.h"

#include <chrono>
#include <random>

#include "engine/action_host.h"
#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"
#include "platform/files/lz_expand.h"
#include "platform/files/pe_version.h"
#include "platform/processes/process.h"
#include "platform/registry/registry.h"

std::string SystemErrorText(std::uint32_t code) {
    return platform::SystemErrorText(code);
}

std::string SystemErrorText() {
    return platform::SystemErrorText();
}

bool CanOpen(std::string_view path, unsigned access, unsigned share) {
    platform::File file;
    return file.Open(path, access, platform::Creation::kOpenExisting, share);
}

bool FileExists(std::string_view path) {
    return CanOpen(path, platform::kAccessRead, platform::kShareRead | platform::kShareWrite);
}

bool PathExists(std::string_view path) {
    return platform::GetFileAttributes(path) != platform::kInvalidAttributes;
}

std::string FreeAsideName(std::string_view path) {
    for (unsigned n = 1;; ++n) {
        std::string candidate = std::string(path) + ".mk" + std::to_string(n);
        if (!PathExists(candidate)) {
            return candidate;
        }
    }
}

namespace {

constexpr std::string_view kMachinePrefix = "HKLM\\";

}  // namespace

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
    if (subkey.substr(0, kMachinePrefix.size()) == kMachinePrefix) {
        subkey.remove_prefix(kMachinePrefix.size());
    }
    platform::RegKey key;
    std::uint32_t error = platform::RegKey::Open(platform::RootKey::kLocalMachine, subkey, key);
    if (error != 0) {
        return prior.existed ? error : 0;
    }
    if (!prior.existed) {
        error = key.DeleteValue(prior.name);
        return error == platform::kErrorFileNotFound ? 0 : error;
    }
    return key.SetValue(prior.name, prior.type, prior.data.data(), prior.data.size());
}

bool ForceDelete(std::string_view path) {
    const std::uint32_t attributes = platform::GetFileAttributes(path);
    if (attributes == platform::kInvalidAttributes) {
        return false;
    }
    const std::uint32_t cleared =
        attributes & ~(platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem);
    if (!platform::SetFileAttributes(path, cleared == 0 ? platform::kAttrNormal : cleared)) {
        return false;
    }
    if (platform::DeleteFile(path)) {
        return true;
    }
    return platform::MoveFileEx(path, {}, platform::kMoveDelayUntilReboot);
}

bool CreateFolderPath(std::string_view path) {
    if (platform::CreateDirectory(path) ||
        platform::GetLastError() == platform::kErrorAlreadyExists) {
        return true;
    }
    const auto slash = path.find_last_of('\\');
    if (slash == std::string_view::npos) {
        return false;
    }
    if (!CreateFolderPath(path.substr(0, slash))) {
        return false;
    }
    return platform::CreateDirectory(path) ||
           platform::GetLastError() == platform::kErrorAlreadyExists;
}

bool GetFileVersion(std::string_view path, std::uint64_t& version) {
    return platform::GetFileVersion(path, version);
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

bool IsNewEnough(std::string_view versionText, std::string_view path) {
    std::uint64_t wanted = 0;
    std::uint64_t installed = 0;
    return ParseVersion(versionText, wanted) && GetFileVersion(path, installed) &&
           installed >= wanted;
}

long LzCopy(std::string_view source, std::string_view dest) {
    return platform::LzCopy(source, dest);
}

PathParts SplitPath(std::string_view path) {
    const auto slash = path.find_last_of('\\');
    if (slash == std::string_view::npos) {
        return {{}, std::string(path)};
    }
    return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string CreateRecordedTempFile(IActionHost& engine) {
    static thread_local std::minstd_rand random(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                              (platform::GetCurrentProcessId() << 7)));
    const std::string folder = engine.Expand("%Temp%");
    for (int attempt = 0; attempt < 256; ++attempt) {
        const unsigned unique = 1 + static_cast<unsigned>(random() % 0xFFFF);
        const std::string name = platform::GetTempFileName(folder, "MK_", unique);
        if (name.empty()) {
            return {};
        }
        if (PathExists(name)) {
            continue;
        }
        engine.RecordTemporaryFile(name);
        platform::File file;
        if (file.Open(name, platform::kAccessWrite, platform::Creation::kCreateNew,
                      platform::kShareRead)) {
            return name;
        }
        if (platform::GetLastError() != platform::kErrorFileExists) {
            return {};
        }
    }
    platform::SetLastError(platform::kErrorFileExists);
    return {};
}
