// What the process's own token says.
#include "platform/base/win_handle_win32.h"

namespace platform {

bool ReadProcessToken(TOKEN_INFORMATION_CLASS what, std::vector<BYTE>& data) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return false;
    }
    // Wrapping the raw handle closes the token on every return below.
    const WinHandle token(raw);
    DWORD needed = 0;
    // The sizing call has no buffer, so it fails, but it sets needed to the byte count. needed
    // stays 0 when nothing can be read, and the return rejects that case.
    GetTokenInformation(token.Get(), what, nullptr, 0, &needed);
    data.resize(needed);
    return needed != 0 && GetTokenInformation(token.Get(), what, data.data(), needed, &needed);
}

}  // namespace platform
