// Serial ports are the machine's own: CreateFile on "\\.\COMn", GetCommConfig and SetCommConfig
// for the line, SetCommTimeouts for the time-out rules, which the serial driver keeps itself,
// and ReadFile and WriteFile.
#include "platform/base/windows_win32.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/serial/com_ports.h"
#include "platform/serial/serial_port.h"

namespace platform {
namespace {

// One transfer moves at most what a DWORD counts.
DWORD TransferSize(std::size_t size) {
    // Caps one system call at kMaxDword bytes. On a 64-bit build a size of kMaxDword + 10 becomes
    // kMaxDword: Write's loop sends the other 10 in a further call, while Read simply returns the
    // shorter count.
    return size > kMaxDword ? kMaxDword : static_cast<DWORD>(size);
}

// Maps the DCB's parity byte to Parity. NOPARITY, and any byte not named here, comes back as
// kNone.
Parity ParityOf(BYTE parity) {
    switch (parity) {
        case ODDPARITY:
            return Parity::kOdd;
        case EVENPARITY:
            return Parity::kEven;
        case MARKPARITY:
            return Parity::kMark;
        case SPACEPARITY:
            return Parity::kSpace;
        default:
            return Parity::kNone;
    }
}

// Inverse of ParityOf. kNone falls out of the switch to NOPARITY, so every named parity
// round-trips through the two mappings.
BYTE ParityByte(Parity parity) {
    switch (parity) {
        case Parity::kOdd:
            return ODDPARITY;
        case Parity::kEven:
            return EVENPARITY;
        case Parity::kMark:
            return MARKPARITY;
        case Parity::kSpace:
            return SPACEPARITY;
        case Parity::kNone:
            break;
    }
    return NOPARITY;
}

// ONESTOPBIT and any unrecognised byte read as kOne.
StopBits StopBitsOf(BYTE stopBits) {
    switch (stopBits) {
        case ONE5STOPBITS:
            return StopBits::kOnePointFive;
        case TWOSTOPBITS:
            return StopBits::kTwo;
        default:
            return StopBits::kOne;
    }
}

// Inverse of StopBitsOf; kOne ends at ONESTOPBIT after the switch.
BYTE StopBitsByte(StopBits stopBits) {
    switch (stopBits) {
        case StopBits::kOnePointFive:
            return ONE5STOPBITS;
        case StopBits::kTwo:
            return TWOSTOPBITS;
        case StopBits::kOne:
            break;
    }
    return ONESTOPBIT;
}

// DTR_CONTROL_ENABLE and any other value of the field read as kEnable.
DtrControl DtrControlOf(DWORD control) {
    switch (control) {
        case DTR_CONTROL_DISABLE:
            return DtrControl::kDisable;
        case DTR_CONTROL_HANDSHAKE:
            return DtrControl::kHandshake;
        default:
            return DtrControl::kEnable;
    }
}

// The result is stored in the DCB's fDtrControl bit field by SetCommConfig.
DWORD DtrControlBits(DtrControl control) {
    switch (control) {
        case DtrControl::kDisable:
            return DTR_CONTROL_DISABLE;
        case DtrControl::kHandshake:
            return DTR_CONTROL_HANDSHAKE;
        case DtrControl::kEnable:
            break;
    }
    return DTR_CONTROL_ENABLE;
}

// Same scheme as DTR, plus a toggle mode; any unlisted value reads as kEnable.
RtsControl RtsControlOf(DWORD control) {
    switch (control) {
        case RTS_CONTROL_DISABLE:
            return RtsControl::kDisable;
        case RTS_CONTROL_HANDSHAKE:
            return RtsControl::kHandshake;
        case RTS_CONTROL_TOGGLE:
            return RtsControl::kToggle;
        default:
            return RtsControl::kEnable;
    }
}

// The result is stored in the DCB's fRtsControl bit field.
DWORD RtsControlBits(RtsControl control) {
    switch (control) {
        case RtsControl::kDisable:
            return RTS_CONTROL_DISABLE;
        case RtsControl::kHandshake:
            return RTS_CONTROL_HANDSHAKE;
        case RtsControl::kToggle:
            return RTS_CONTROL_TOGGLE;
        case RtsControl::kEnable:
            break;
    }
    return RTS_CONTROL_ENABLE;
}

// The port's configuration as its provider keeps it, device control block and all.
bool ReadConfig(HANDLE port, COMMCONFIG& config, DWORD& size) {
    // Clearing the whole structure first leaves zero, not stack contents, in whatever
    // GetCommConfig does not fill.
    config = COMMCONFIG{};
    // dwSize and DCBlength tell the provider which layout is passed in.
    config.dwSize = sizeof config;
    config.dcb.DCBlength = sizeof config.dcb;
    // size is in and out: on return it holds the byte count the provider used, and SetCommConfig
    // is later given that same count.
    size = sizeof config;
    return ::GetCommConfig(port, &config, &size) != FALSE;
}

}  // namespace

// The open port's handle; closed with it.
struct SerialPort::Native {
    // Copying is deleted so one handle is never closed twice; SerialPort holds this through a
    // unique pointer that moves but never copies.
    explicit Native(HANDLE port) : handle(port) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() { CloseHandle(handle); }

    const HANDLE handle;
};

SerialPort::SerialPort() = default;

// Taking the pointer leaves other.native_ null, so the moved-from port behaves as closed and its
// destructor closes nothing.
SerialPort::SerialPort(SerialPort&& other) noexcept
    : native_(std::move(other.native_)), timeouts_(other.timeouts_) {}

// The self-move guard matters: without it Close() would close the very handle about to be kept.
SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        // Releases this port's own handle before taking over the other's.
        Close();
        native_ = std::move(other.native_);
        timeouts_ = other.timeouts_;
    }
    return *this;
}

SerialPort::~SerialPort() {
    Close();
}

// Closing first means a failed Open leaves the object closed, never still holding the previous
// port.
bool SerialPort::Open(std::string_view deviceName) {
    Close();
    // A result of 0 is treated as no such port and reported with the same code CreateFile gives
    // for a missing one.
    const int number = ComPortNumber(deviceName);
    if (number == 0) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    // A communications resource is opened for exclusive use (no sharing) and must exist.
    const std::wstring device = L"\\\\.\\COM" + std::to_wstring(number);
    const HANDLE port = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return false;  // CreateFile's own error: 2 for no such port, 5 for a busy one
    }
    // Owning the handle at once means the failure return below still closes it, through native's
    // destructor.
    auto native = std::make_unique<Native>(port);
    // The driver keeps the time-outs of the last user of the port: start from none, as
    // promised, so that nothing of another program's settings carries over.
    COMMTIMEOUTS none{};
    // On failure SetCommTimeouts' own last error stands, and the port stays closed.
    if (!::SetCommTimeouts(port, &none)) {
        return false;
    }
    native_ = std::move(native);
    // The cached time-outs now match the all-zero ones just given to the driver.
    timeouts_ = CommTimeouts{};
    // Clears any error code left behind by the successful calls above.
    SetLastError(kErrorSuccess);
    return true;
}

// Destroying Native closes the handle; on a port already closed this does nothing.
void SerialPort::Close() {
    native_.reset();
}

bool SerialPort::GetCommConfig(CommConfig& config) {
    if (native_ == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    COMMCONFIG current;
    DWORD size = 0;
    // Reads the live settings from the driver on every call; nothing is cached.
    if (!ReadConfig(native_->handle, current, size)) {
        return false;
    }
    const DCB& dcb = current.dcb;
    // Resets every field so that none keeps a value from an earlier use of config.
    config = CommConfig{};
    config.baudRate = dcb.BaudRate;
    config.byteSize = dcb.ByteSize;
    config.parity = ParityOf(dcb.Parity);
    config.stopBits = StopBitsOf(dcb.StopBits);
    config.parityCheck = dcb.fParity != 0;
    config.outxCtsFlow = dcb.fOutxCtsFlow != 0;
    config.outxDsrFlow = dcb.fOutxDsrFlow != 0;
    config.dtrControl = DtrControlOf(dcb.fDtrControl);
    config.dsrSensitivity = dcb.fDsrSensitivity != 0;
    config.outX = dcb.fOutX != 0;
    config.inX = dcb.fInX != 0;
    config.nullStrip = dcb.fNull != 0;
    config.rtsControl = RtsControlOf(dcb.fRtsControl);
    config.xonChar = dcb.XonChar;
    config.xoffChar = dcb.XoffChar;
    return true;
}

bool SerialPort::SetCommConfig(const CommConfig& config) {
    if (native_ == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // What the settings do not name (buffer limits, error and end-of-file characters) stays
    // as the port has it.
    COMMCONFIG wanted;
    DWORD size = 0;
    // Read-modify-write: the full structure, including provider data past the DCB, is passed back
    // with only the named fields changed.
    if (!ReadConfig(native_->handle, wanted, size)) {
        return false;
    }
    DCB& dcb = wanted.dcb;
    dcb.BaudRate = config.baudRate;
    dcb.ByteSize = config.byteSize;
    dcb.Parity = ParityByte(config.parity);
    dcb.StopBits = StopBitsByte(config.stopBits);
    dcb.fBinary = TRUE;  // the only mode Windows has
    dcb.fParity = config.parityCheck ? TRUE : FALSE;
    dcb.fOutxCtsFlow = config.outxCtsFlow ? TRUE : FALSE;
    dcb.fOutxDsrFlow = config.outxDsrFlow ? TRUE : FALSE;
    dcb.fDtrControl = DtrControlBits(config.dtrControl);
    dcb.fDsrSensitivity = config.dsrSensitivity ? TRUE : FALSE;
    dcb.fOutX = config.outX ? TRUE : FALSE;
    dcb.fInX = config.inX ? TRUE : FALSE;
    dcb.fNull = config.nullStrip ? TRUE : FALSE;
    dcb.fRtsControl = RtsControlBits(config.rtsControl);
    // A line error must not stall every later read and write until somebody clears it.
    dcb.fAbortOnError = FALSE;
    dcb.XonChar = config.xonChar;
    dcb.XoffChar = config.xoffChar;
    // size is the byte count GetCommConfig reported, so the provider receives back exactly what it
    // gave.
    return ::SetCommConfig(native_->handle, &wanted, size) != FALSE;
}

// timeouts_ is updated only after the driver accepts the new values, so after a failure it still
// matches the driver.
bool SerialPort::SetCommTimeouts(const CommTimeouts& timeouts) {
    if (native_ == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // COMMTIMEOUTS has just these five fields, so every one is set from the caller's values.
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.readIntervalTimeout;
    t.ReadTotalTimeoutMultiplier = timeouts.readTotalTimeoutMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.readTotalTimeoutConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.writeTotalTimeoutMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.writeTotalTimeoutConstant;
    if (!::SetCommTimeouts(native_->handle, &t)) {
        return false;
    }
    timeouts_ = timeouts;
    return true;
}

bool SerialPort::Read(void* data, std::size_t size, std::size_t* bytesRead) {
    *bytesRead = 0;
    if (native_ == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // A zero-length read returns success with bytesRead 0 and makes no system call.
    if (size == 0) {
        return true;
    }
    // A time-out completes the read successfully with what has come.
    DWORD got = 0;
    // A size larger than a DWORD is cut to one transfer, so the caller must loop to fill the rest.
    const BOOL ok = ReadFile(native_->handle, data, TransferSize(size), &got, nullptr);
    *bytesRead = got;
    return ok != FALSE;
}

bool SerialPort::Write(const void* data, std::size_t size, std::size_t* bytesWritten) {
    *bytesWritten = 0;
    if (native_ == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // Byte pointer so done can be added as an offset.
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    // Because this is do-while, a zero-size write still makes one WriteFile call of 0 bytes; wrote
    // then equals chunk and done equals size, so the function returns true.
    do {
        DWORD wrote = 0;
        const DWORD chunk = TransferSize(size - done);
        if (!WriteFile(native_->handle, bytes + done, chunk, &wrote, nullptr)) {
            return false;
        }
        done += wrote;
        *bytesWritten = done;
        // A short write, say 100 of 4096 bytes, returns success with bytesWritten set to 100
        // rather than retrying.
        if (wrote < chunk) {
            return true;  // the write time-out ended it
        }
    } while (done < size);
    return true;
}

}  // namespace platform
