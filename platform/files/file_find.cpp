// The searches' system-neutral part: the order of the entries and the walk through them.
#include <algorithm>
#include <cctype>

#include "platform/base/last_error.h"
#include "platform/files/file_ops.h"

namespace platform {

// An empty list fails here with the last error 2, so each system's First reports a search without
// matches the same way.
std::unique_ptr<FindHandle> FindHandle::Sorted(std::vector<FindData> entries, FindData& data) {
    if (entries.empty()) {
        SetLastError(kErrorFileNotFound);
        return nullptr;
    }
    // Names compare byte by byte by their upper-case forms, so "apple" sorts before "Banana", and
    // a name that is a prefix of another comes first.
    std::sort(entries.begin(), entries.end(), [](const FindData& a, const FindData& b) {
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(),
                                            b.name.end(), [](char x, char y) {
                                                return std::toupper(static_cast<unsigned char>(x)) <
                                                       std::toupper(static_cast<unsigned char>(y));
                                            });
    });
    // The first entry is handed out at once, and next_ starts at 1, so Next continues with the
    // second.
    data = entries.front();
    SetLastError(kErrorSuccess);
    return std::unique_ptr<FindHandle>(new FindHandle(std::move(entries)));
}

bool FindHandle::Next(FindData& data) {
    if (next_ >= entries_.size()) {
        SetLastError(kErrorNoMoreFiles);
        return false;
    }
    data = entries_[next_++];
    return true;
}

}  // namespace platform
