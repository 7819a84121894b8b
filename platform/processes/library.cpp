// The library handle's system-neutral part: it passes from one owner to the next.
#include "platform/processes/library.h"

#include <utility>

namespace platform {

Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        Free();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

}  // namespace platform
