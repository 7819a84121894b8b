// The process's one Qt application object, made when the first window needs it.
#pragma once

#include <memory>
#include <string>

class QApplication;

class GuiApplication {
public:
    // Whether a window can be shown at all: a display, or a Qt platform named in the
    // environment (the offscreen one of the tests). Without one Qt would end the process.
    static bool DisplayAvailable(std::string* why = nullptr);

    // Uses the application object that exists, or makes one for as long as this lives.
    GuiApplication();
    GuiApplication(const GuiApplication&) = delete;
    GuiApplication& operator=(const GuiApplication&) = delete;
    ~GuiApplication();

private:
    std::unique_ptr<QApplication> owned_;
};
