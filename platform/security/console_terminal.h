// Inside the layer: the terminal a console prompt reads from, one byte at a time, in character
// mode and without echo, put back as it was when the prompt is done.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::security_detail {

class ConsoleTerminal {
public:
    // Opens the terminal by name (empty: the process's own: /dev/tty on Linux, the console's
    // input and screen buffers on Windows). Ok() is false when there is no terminal by that
    // name or it cannot be put into character mode.
    explicit ConsoleTerminal(const std::string& name);
    ConsoleTerminal(const ConsoleTerminal&) = delete;
    ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;
    ~ConsoleTerminal();

    bool Ok() const { return native_ != nullptr; }
    // The next byte typed, as UTF-8, with Enter as '\r' or '\n' and the control keys as their
    // control characters (Ctrl+C 0x03, Escape 0x1B, Backspace 0x08 or 0x7F); false at the
    // terminal's end or on an error.
    bool ReadByte(char& c);
    // Writes UTF-8 text; '\n' ends a line as the terminal ends lines.
    void Write(std::string_view text);

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

}  // namespace platform::security_detail
