// Serial ports opened by COM device name, with Windows line settings and time-out rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace platform {

constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// The time-outs of reads and writes, in milliseconds, with their Windows meaning:
// - a read ends when the bytes asked for have come, when the total time-out (multiplier times
//   the bytes asked for, plus the constant; none when both are 0) has passed, or when more than
//   the interval (none when 0) has passed between two bytes once the first has come;
// - interval kMaxDword with both totals 0: the read returns at once with what is there;
// - interval and multiplier kMaxDword with a constant above 0 and below kMaxDword: the read
//   returns at once with what is there, else with the first bytes to come within the constant,
//   else with nothing;
// - a write ends when every byte is written or the total write time-out (multiplier times the
//   bytes plus the constant; none when both are 0) has passed.
// A read or write that times out succeeds with the bytes it moved.
struct CommTimeouts {
    std::uint32_t readIntervalTimeout = 0;
    std::uint32_t readTotalTimeoutMultiplier = 0;
    std::uint32_t readTotalTimeoutConstant = 0;
    std::uint32_t writeTotalTimeoutMultiplier = 0;
    std::uint32_t writeTotalTimeoutConstant = 0;
};

enum class Parity : std::uint8_t { kNone, kOdd, kEven, kMark, kSpace };
enum class StopBits : std::uint8_t { kOne, kOnePointFive, kTwo };
enum class DtrControl : std::uint8_t { kDisable, kEnable, kHandshake };
enum class RtsControl : std::uint8_t { kDisable, kEnable, kHandshake, kToggle };

// The line settings of a port, as Windows' device control block has them. The line is always
// binary (raw): no character is translated, echoed or held back for a line.
struct CommConfig {
    std::uint32_t baudRate = 9600;
    std::uint8_t byteSize = 8;  // data bits, 5 to 8
    Parity parity = Parity::kNone;
    StopBits stopBits = StopBits::kOne;
    bool parityCheck = false;  // received bytes with a parity error are flagged
    bool outxCtsFlow = false;  // output waits for CTS
    bool outxDsrFlow = false;  // output waits for DSR (off on Linux)
    DtrControl dtrControl = DtrControl::kEnable;
    bool dsrSensitivity = false;  // input only while DSR is on (off on Linux)
    bool outX = false;            // XON/XOFF flow control of output
    bool inX = false;             // XON/XOFF flow control of input
    bool nullStrip = false;       // drop received NUL bytes (off on Linux)
    RtsControl rtsControl = RtsControl::kEnable;
    char xonChar = 0x11;
    char xoffChar = 0x13;
};

// An open serial port, held exclusively: while it is open, every other open of the same device,
// in this process or another, fails with 5 (access denied), as Windows reports a busy port.
// Closed when destroyed. Move-only.
class SerialPort {
public:
    SerialPort();
    SerialPort(SerialPort&& other) noexcept;
    SerialPort& operator=(SerialPort&& other) noexcept;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort();

    // Opens "\\.\COMn" or "COMn" for reading and writing (on Linux through the system root's
    // link dosdevices/comN). False with the last error set: 2 when the port does not exist (no
    // link, or no device behind it), 5 when it is open elsewhere. The time-outs start at 0.
    bool Open(std::string_view deviceName);
    bool IsOpen() const { return native_ != nullptr; }
    void Close();

    // The line settings in effect; false with the last error set when they cannot be read.
    bool GetCommConfig(CommConfig& config);
    // Applies line settings and puts the line in raw mode; 87 for a setting the device cannot
    // take. On Linux, 50 for DSR flow control, DSR sensitivity, null stripping, DTR handshake
    // or RTS toggling, which the tty layer does not have; on Windows the port's driver decides.
    bool SetCommConfig(const CommConfig& config);

    CommTimeouts GetCommTimeouts() const { return timeouts_; }
    // On Linux 87 for interval, multiplier and constant all kMaxDword, which no rule gives a
    // meaning; on Windows the port's driver judges the time-outs.
    bool SetCommTimeouts(const CommTimeouts& timeouts);

    // Reads up to size bytes under the read time-outs. True with *bytesRead set, also when a
    // time-out ended the read early (even with 0 bytes); false with the last error set, 1167
    // when the device has gone away.
    bool Read(void* data, std::size_t size, std::size_t* bytesRead);
    // Writes the bytes under the write time-outs; true with *bytesWritten set, also when the
    // time-out ended the write early.
    bool Write(const void* data, std::size_t size, std::size_t* bytesWritten);

private:
    // The open device as the implementation knows it; none when closed.
    struct Native;
    std::unique_ptr<Native> native_;
    CommTimeouts timeouts_;
};

}  // namespace platform
