// COM port names as Windows writes them, the same on every system.
#include <algorithm>

#include "platform/base/paths.h"
#include "platform/serial/com_ports.h"

namespace platform {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

int ComPortNumber(std::string_view deviceName) {
    // The device namespace prefix "\\.\" (slashes either way) may come first.
    if (deviceName.size() >= 4 && IsPathSeparator(deviceName[0]) &&
        IsPathSeparator(deviceName[1]) && deviceName[2] == '.' && IsPathSeparator(deviceName[3])) {
        deviceName.remove_prefix(4);
    }
    if (deviceName.size() < 4 || Lower(deviceName[0]) != 'c' || Lower(deviceName[1]) != 'o' ||
        Lower(deviceName[2]) != 'm') {
        return 0;
    }
    const std::string_view digits = deviceName.substr(3);
    // "COM03" is no device name on Windows, and nothing longer than three digits fits.
    if (digits.size() > 3 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), IsDigit)) {
        return 0;
    }
    int number = 0;
    for (const char c : digits) {
        number = number * 10 + (c - '0');
    }
    return number <= kLastComPort ? number : 0;
}

}  // namespace platform
