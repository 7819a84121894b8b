// The Qt application object.
#include "dialogs/gui_application.h"

#include <QApplication>
#include <cstdlib>

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt keeps references to the arguments for the life of the application object.
int gArgc = 1;
char gProgram[] = "marnock-setup";
char* gArgv[] = {gProgram, nullptr};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The desktop libraries under Qt keep a few allocations for the life of the process (the
// session bus connection, the font configuration); the leak checker of a sanitizer build is
// told so, for every program that shows a window.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n";
}
#endif

bool GuiApplication::DisplayAvailable(std::string* why) {
    if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) {
        return true;
    }
    if (why != nullptr) {
        *why = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    return false;
}

GuiApplication::GuiApplication() {
    if (QApplication::instance() == nullptr) {
        owned_ = std::make_unique<QApplication>(gArgc, gArgv);
    }
}

GuiApplication::~GuiApplication() = default;
