// Inside the layer: what a token is on Windows, the system's token object.
// Win32 side only.
#pragma once

#include "platform/base/win_handle_win32.h"
#include "platform/security/access_token.h"

namespace platform {

// The token's handle, closed with the last copy of the token.
struct AccessToken::Native {
    WinHandle handle;
};

// A token from a handle the caller hands over.
AccessToken TokenFromHandle(HANDLE handle);

}  // namespace platform
