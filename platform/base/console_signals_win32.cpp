// Console control events of a console program, through SetConsoleCtrlHandler.
#include "platform/base/windows_win32.h"

#include <csignal>

#include "platform/base/console_signals.h"

namespace platform {
namespace {

volatile LONG raised = 0;

// Runs on a thread Windows makes for the event. Ctrl+C and Ctrl+Break are what SIGINT and
// SIGBREAK stand for in the C runtime; closing the console, logging off and shutting down ask
// the program to end, as SIGTERM does.
BOOL WINAPI NoteControlEvent(DWORD event) {
    LONG sig = 0;
    switch (event) {
        case CTRL_C_EVENT:
            sig = SIGINT;
            break;
        case CTRL_BREAK_EVENT:
            sig = SIGBREAK;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            sig = SIGTERM;
            break;
        default:
            return FALSE;
    }
    InterlockedCompareExchange(&raised, sig, 0);
    return TRUE;
}

}  // namespace

void KeepRunningOnWriteErrors() {
    // Nothing to do: a write to a closed pipe fails with an error on Windows and never ends the
    // process.
}

InterruptWatch::InterruptWatch() {
    InterlockedExchange(&raised, 0);
    SetConsoleCtrlHandler(NoteControlEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(NoteControlEvent, FALSE);
}

int InterruptWatch::Raised() const {
    return static_cast<int>(InterlockedCompareExchange(&raised, 0, 0));
}

}  // namespace platform
