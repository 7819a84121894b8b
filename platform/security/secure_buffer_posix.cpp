// Zeroing the memory of secrets with the C library's call that the compiler may not leave out.
#include <string.h>

#include "platform/security/secure_buffer.h"

namespace platform {

void SecureZero(void* data, std::size_t size) {
    if (size != 0) {
        explicit_bzero(data, size);
    }
}

}  // namespace platform
