// Searches of one folder with FindFirstFileEx and FindNextFile.
#include "platform/files/file_native_win32.h"

#include "platform/base/last_error.h"
#include "platform/base/wide_win32.h"
#include "platform/files/file_ops.h"

namespace platform {
namespace {

class FindCloser {
public:
    explicit FindCloser(HANDLE find) : find_(find) {}
    FindCloser(const FindCloser&) = delete;
    FindCloser& operator=(const FindCloser&) = delete;
    ~FindCloser() { FindClose(find_); }

private:
    HANDLE find_;
};

bool IsDotEntry(const wchar_t* name) {
    return (name[0] == L'.' && name[1] == L'\0') ||
           (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

}  // namespace

// The whole folder is read at the start and sorted, so that every caller sees its entries in
// name order whatever order the file system keeps (NTFS sorts them; FAT and others do not).
std::unique_ptr<FindHandle> FindHandle::First(std::string_view pattern, FindData& data) {
    WIN32_FIND_DATAW found{};
    // FindExInfoBasic: no short (8.3) names are looked up.
    HANDLE find = FindFirstFileExW(Utf8ToWide(pattern).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    std::vector<FindData> entries;
    {
        const FindCloser closer(find);
        do {
            if (IsDotEntry(found.cFileName)) {
                continue;
            }
            FindData entry;
            entry.name = WideToUtf8(found.cFileName);
            entry.attributes = found.dwFileAttributes;
            entry.size =
                (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            entries.push_back(std::move(entry));
        } while (FindNextFileW(find, &found));
        if (::GetLastError() != ERROR_NO_MORE_FILES) {
            return nullptr;
        }
    }
    return Sorted(std::move(entries), data);
}

}  // namespace platform
