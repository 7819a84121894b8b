// Path and file functions of the shared library, and its directory search.
#include "DiduzuVor/csd_file_utils.h"

#include "DiduzuVor/csd_file_io.h"
#include "DiduzuVor/logging/log_stream.h"
#include "platform/base/last_error.h"
#include "platform/files/file.h"
#include "platform/files/file_ops.h"

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// FILETIME of the Unix epoch, in 100-nanosecond intervals since 1601.
constexpr std::int64_t kUnixEpochFileTime = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

bool CreateOne(const std::string& path) {
    return platform::CreateDirectory(CsdNativePath(path)) ||
           platform::GetLastError() == platform::kErrorAlreadyExists;
}

// A file object that opens for reading with read and write shared, existing files only.
bool OpenForQuery(CsdFileIo& file, const std::string& path) {
    return file.Open(path, kCsdFileRead, kCsdOpenExisting, kCsdShareRead | kCsdShareWrite);
}

}  // namespace

bool CreateDirectoryTree(const std::string& path) {
    if (path.empty() || CreateOne(path)) {
        return true;
    }
    std::string trimmed = path;
    while (!trimmed.empty() && IsSeparator(trimmed.back())) {
        trimmed.pop_back();
    }
    std::string parent = DirectoryOf(trimmed);
    // Stop at the root: a parent that is no shorter would recurse for ever.
    if (!parent.empty() && parent.size() < path.size()) {
        CreateDirectoryTree(parent);
    }
    return CreateOne(path);
}

std::string DirectoryOf(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string EnsureTrailingSeparator(const std::string& path) {
    if (path.empty() || IsSeparator(path.back())) {
        return path;
    }
    return path + "\\";
}

bool TryDeleteFile(const std::string& path) {
    if (!platform::DeleteFile(CsdNativePath(path))) {
        Kel::LogStream() << "Warning: Failed to delete file: " << path;
        return false;
    }
    return true;
}

bool FileSizeOf(const std::string& path, std::uint64_t& size) {
    CsdFileIo file;
    std::uint32_t low = 0;
    if (!OpenForQuery(file, path) || !file.GetSize(low)) {
        return false;
    }
    size = low;
    return true;
}

bool LastWriteTimeOf(const std::string& path, std::int64_t& seconds) {
    CsdFileIo file;
    std::int64_t fileTime = 0;
    if (!OpenForQuery(file, path) || !platform::GetLastWriteTime(CsdNativePath(path), fileTime)) {
        return false;
    }
    seconds = (fileTime - kUnixEpochFileTime) / kTicksPerSecond;
    return true;
}

CsdFileFind::CsdFileFind(std::string pattern) : pattern_(std::move(pattern)) {}

// The layer's search holds no system handle, so closing it cannot fail; the warnings for a
// failed close have nothing to report here.
CsdFileFind::~CsdFileFind() = default;

bool CsdFileFind::Next(std::string& name, bool& isDirectory) {
    platform::FindData data;
    if (!started_) {
        started_ = true;
        folder_ = DirectoryOf(pattern_);
        search_ = platform::FindHandle::First(CsdNativePath(pattern_), data);
        if (!search_) {
            return false;
        }
    } else {
        if (!search_) {
            return false;
        }
        if (!search_->Next(data)) {
            const std::uint32_t error = platform::GetLastError();
            if (error != platform::kErrorNoMoreFiles) {
                Kel::LogStream() << "Waring: FindNextFile failed unexpectingly" << error;
            }
            search_.reset();
            return false;
        }
    }
    name = data.name;
    isDirectory = (data.attributes & platform::kAttrDirectory) != 0;
    return true;
}
