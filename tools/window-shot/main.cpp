// window-shot: saves a PNG of one X window (or the whole screen) of the display in DISPLAY,
// for the README's pictures of the setup dialogs.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "Usage: window-shot WINDOW OUTPUT.png\n"
    "\n"
    "Saves a picture of the X window WINDOW (a window id in decimal or 0x hex, as xdotool\n"
    "prints it; 0 for the whole screen) of the display named by DISPLAY as a PNG file.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("window-shot " MARNOCK_VERSION "\n", stdout);
        return 0;
    }
    // Any single argument other than --version prints the usage to standard output with status 0;
    // any other argument count goes to standard error with status 2.
    if (argc != 3 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    char* end = nullptr;
    // Base 0 accepts decimal, 0x hex and, with a leading 0, octal. The whole argument must be a
    // number.
    const unsigned long long window = std::strtoull(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0') {
        std::fprintf(stderr, "window-shot: \"%s\" is not a window id\n", argv[1]);
        return 2;
    }
    // This is set before QGuiApplication exists, so the xcb (X11) plugin is loaded and X window
    // ids apply.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt sees only the program name, so WINDOW and OUTPUT are never read as Qt options; qtArgc
    // outlives app, as Qt requires.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fputs("window-shot: no screen\n", stderr);
        return 1;
    }
    // Window 0 grabs the whole screen.
    const QPixmap picture = screen->grabWindow(static_cast<WId>(window));
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "window-shot: cannot save a picture of window %s to %s\n", argv[1],
                     argv[2]);
        return 1;
    }
    return 0;
}
