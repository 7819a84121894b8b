// A file's content type from the registry's classes root.
#include "net/file_content_type.h"

#include "platform/registry/registry.h"

namespace {

constexpr const char* kDefaultType = "application/octet-stream";
// What a 128-byte buffer with its terminating zero holds.
constexpr std::size_t kLongestType = 127;

}  // namespace

std::string FileContentType(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) {
        return kDefaultType;
    }
    platform::RegKey key;
    if (platform::RegKey::Open(platform::RootKey::kClassesRoot, path.substr(dot), key) != 0) {
        return kDefaultType;
    }
    std::string type;
    if (key.QueryString("Content Type", type) != 0) {
        return kDefaultType;
    }
    return type.substr(0, kLongestType);
}
