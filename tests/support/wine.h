// Whether a test runs under Wine, for the tests that note where Wine differs from Windows.
#pragma once

#ifdef _WIN32
// The layer's own names stay usable beside the system's.
#include "platform/base/windows_win32.h"
#endif

namespace testing_support {

// Wine's ntdll exports its version; Windows' does not.
inline bool UnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace testing_support
