// Zeroing the memory of secrets with the system's call that the compiler may not leave out.
#include "platform/base/windows_win32.h"
#include "platform/security/secure_buffer.h"

namespace platform {

void SecureZero(void* data, std::size_t size) {
    if (size != 0) {
        SecureZeroMemory(data, size);
    }
}

}  // namespace platform
