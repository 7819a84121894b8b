// Inside the layer: the system's handle of a root key, for the layer's Win32 files that open
// keys themselves.
// Win32 side only.
#pragma once

#include "platform/base/windows_win32.h"
#include "platform/registry/registry.h"

namespace platform {

HKEY RootHandle(RootKey root);

}  // namespace platform
