// Background threads made with CreateThread. Windows hands console control events to a thread
// of its own making, so a background thread needs nothing kept from it.
#include "platform/base/windows_win32.h"

#include <memory>
#include <utility>

#include "platform/base/background_thread.h"

namespace platform {
namespace {

DWORD WINAPI RunRoutine(LPVOID parameter) {
    const std::unique_ptr<std::function<void()>> routine(
        static_cast<std::function<void()>*>(parameter));
    (*routine)();
    return 0;
}

}  // namespace

bool StartBackgroundThread(std::function<void()> routine) {
    auto owned = std::make_unique<std::function<void()>>(std::move(routine));
    const HANDLE thread = CreateThread(nullptr, 0, RunRoutine, owned.get(), 0, nullptr);
    if (thread == nullptr) {
        return false;
    }
    owned.release();  // the thread owns it now
    CloseHandle(thread);
    return true;
}

}  // namespace platform
