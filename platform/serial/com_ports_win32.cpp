// The machine's COM ports, as their drivers announce them in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM:
// one value a port, named after the port's device, its data the port's name.
#include "platform/base/windows_win32.h"

#include <algorithm>
#include <string>

#include "platform/base/wide_win32.h"
#include "platform/serial/com_ports.h"

namespace platform {
namespace {

// An open registry key, closed with this.
class Key {
public:
    explicit Key(const wchar_t* path) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

std::vector<ComPortLink> ListComPorts() {
    std::vector<ComPortLink> ports;
    // The key exists only once a serial driver has started; a machine without one has no ports.
    const Key map(L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
    if (map.Get() == nullptr) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        wchar_t data[256] = {};
        DWORD nameChars = sizeof name / sizeof name[0];
        DWORD dataBytes = sizeof data - sizeof data[0];  // room for the end the data may lack
        DWORD type = 0;
        const LONG error = RegEnumValueW(map.Get(), index, name, &nameChars, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &dataBytes);
        if (error == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (error != ERROR_SUCCESS || type != REG_SZ) {
            continue;  // not a port's name (or one too long to be one)
        }
        const std::wstring portName(data, wcsnlen(data, dataBytes / sizeof data[0]));
        const int port = ComPortNumber(WideToUtf8(portName));
        if (port != 0) {
            ports.push_back({port, WideToUtf8(std::wstring_view(name, nameChars)), true});
        }
    }
    std::sort(ports.begin(), ports.end(),
              [](const ComPortLink& a, const ComPortLink& b) { return a.port < b.port; });
    return ports;
}

}  // namespace platform
