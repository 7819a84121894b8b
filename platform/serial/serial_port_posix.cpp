// Serial ports over termios: exclusive opens, Windows line settings, and read and write time-outs
// kept with poll.
#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/serial/com_ports.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct BaudRate {
    std::uint32_t rate;
    speed_t speed;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> SpeedOf(std::uint32_t rate) {
    for (const auto& b : kBaudRates) {
        if (b.rate == rate) {
            return b.speed;
        }
    }
    return std::nullopt;
}

std::uint32_t RateOf(speed_t speed) {
    for (const auto& b : kBaudRates) {
        if (b.speed == speed) {
            return b.rate;
        }
    }
    return 0;
}

// A Windows port is always binary: nothing is translated, echoed, or held back for a line. A
// read takes what has come (VMIN 1 with a non-blocking descriptor: "nothing yet" is EAGAIN and
// an end of the line is a read of 0), and the time-outs are ours.
void MakeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXANY | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// The state a port is opened in: binary, and without the software flow control that Linux gives
// every new tty for terminals; a Windows port has XON/XOFF only when somebody asks for it. Speed,
// framing and hardware flow control stay as the device has them.
void MakeOpenState(termios& t) {
    MakeRaw(t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
}

// The error of a port that cannot be opened, as Windows names it.
std::uint32_t OpenError(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        // A device node with no hardware behind it: the port does not exist.
        case ENXIO:
        case ENODEV:
        case EIO:
            return kErrorFileNotFound;
        case EBUSY:
        case EWOULDBLOCK:
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        default:
            return ErrorFromErrno(err);
    }
}

// The error of a read or write that failed on an open port.
std::uint32_t TransferError(int err) {
    return err == EIO || err == ENXIO || err == ENODEV ? kErrorDeviceNotConnected
                                                       : ErrorFromErrno(err);
}

// Milliseconds, rounded up, until a moment; -1 for none (wait for ever); 0 once it has passed.
int PollTimeout(const std::optional<Clock::time_point>& until) {
    if (!until) {
        return -1;
    }
    const auto left = *until - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// multiplier * count + constant, saturated; none when both are 0.
std::optional<Clock::time_point> TotalDeadline(Clock::time_point start, std::uint32_t multiplier,
                                               std::uint32_t constant, std::size_t count) {
    if (multiplier == 0 && constant == 0) {
        return std::nullopt;
    }
    constexpr std::uint64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000;
    std::uint64_t ms = constant;
    if (multiplier != 0) {
        const std::uint64_t product =
            count > (kLimit / multiplier) ? kLimit : static_cast<std::uint64_t>(count) * multiplier;
        ms = product > kLimit - ms ? kLimit : product + ms;
    }
    // Beyond a few hundred years a deadline is "never"; keep the clock's arithmetic in range.
    if (ms >= kLimit / 1000) {
        return std::nullopt;
    }
    return start + std::chrono::milliseconds(ms);
}

std::optional<Clock::time_point> Earlier(const std::optional<Clock::time_point>& a,
                                         const std::optional<Clock::time_point>& b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return *a < *b ? a : b;
}

// Waits for the descriptor to become readable or writable. 1: ready, 0: time-out, -1: the
// device has gone (last error set).
int WaitFor(int fd, short events, const std::optional<Clock::time_point>& until) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, PollTimeout(until));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastError(ErrorFromErrno(errno));
            return -1;
        }
        if (n == 0) {
            return 0;
        }
        if ((p.revents & events) != 0) {
            return 1;
        }
        // A hang-up with nothing left to read: the other end or the device has gone.
        SetLastError(kErrorDeviceNotConnected);
        return -1;
    }
}

}  // namespace

// The open tty, and what the device control block remembers and termios cannot hold.
struct SerialPort::Native {
    explicit Native(int descriptor) : fd(descriptor) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    ~Native() {
        // The exclusive flag belongs to the tty, not to this descriptor: a tty that somebody
        // else keeps open (the far side of a pseudo-terminal) would stay barred without this.
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
    }

    const int fd;
    DtrControl dtrControl = DtrControl::kEnable;
    RtsControl rtsControl = RtsControl::kEnable;
};

SerialPort::SerialPort() = default;

SerialPort::SerialPort(SerialPort&& other) noexcept
    : native_(std::move(other.native_)), timeouts_(other.timeouts_) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = std::move(other.native_);
        timeouts_ = other.timeouts_;
    }
    return *this;
}

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(std::string_view deviceName) {
    Close();
    const int port = ComPortNumber(deviceName);
    if (port == 0) {
        SetLastError(kErrorFileNotFound);
        return false;
    }
    const std::string link = ComLinkPath(port);
    // Non-blocking, so that neither the open nor a read waits for a carrier or for data.
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(OpenError(errno));
        return false;
    }
    if (!isatty(fd)) {
        ::close(fd);
        SetLastError(kErrorInvalidFunction);
        return false;
    }
    // The advisory lock keeps out every open of the layer, even by root, whom TIOCEXCL lets
    // through; TIOCEXCL keeps out other programs that open the device.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        SetLastError(OpenError(err));
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    termios t{};
    bool raw = tcgetattr(fd, &t) == 0;
    if (raw) {
        MakeOpenState(t);
        raw = tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (!raw) {
        const int err = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        SetLastError(OpenError(err));
        return false;
    }
    native_ = std::make_unique<Native>(fd);
    timeouts_ = CommTimeouts{};
    SetLastError(kErrorSuccess);
    return true;
}

void SerialPort::Close() {
    native_.reset();
}

bool SerialPort::GetCommConfig(CommConfig& config) {
    const int fd = native_ != nullptr ? native_->fd : -1;
    termios t{};
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (tcgetattr(fd, &t) != 0) {
        SetLastError(TransferError(errno));
        return false;
    }
    config = CommConfig{};
    config.baudRate = RateOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            config.byteSize = 5;
            break;
        case CS6:
            config.byteSize = 6;
            break;
        case CS7:
            config.byteSize = 7;
            break;
        default:
            config.byteSize = 8;
            break;
    }
    if ((t.c_cflag & PARENB) == 0) {
        config.parity = Parity::kNone;
    } else if ((t.c_cflag & CMSPAR) != 0) {
        config.parity = (t.c_cflag & PARODD) != 0 ? Parity::kMark : Parity::kSpace;
    } else {
        config.parity = (t.c_cflag & PARODD) != 0 ? Parity::kOdd : Parity::kEven;
    }
    if ((t.c_cflag & CSTOPB) == 0) {
        config.stopBits = StopBits::kOne;
    } else {
        config.stopBits = config.byteSize == 5 ? StopBits::kOnePointFive : StopBits::kTwo;
    }
    config.parityCheck = (t.c_iflag & INPCK) != 0;
    config.outxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    config.rtsControl = (t.c_cflag & CRTSCTS) != 0 ? RtsControl::kHandshake : native_->rtsControl;
    config.dtrControl = native_->dtrControl;
    config.outX = (t.c_iflag & IXON) != 0;
    config.inX = (t.c_iflag & IXOFF) != 0;
    config.xonChar = static_cast<char>(t.c_cc[VSTART]);
    config.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return true;
}

bool SerialPort::SetCommConfig(const CommConfig& config) {
    const int fd = native_ != nullptr ? native_->fd : -1;
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    // The tty layer has no DSR flow control, no DSR-gated input, no null stripping, and no
    // DTR handshake or RTS toggling: refuse them rather than pretend.
    if (config.outxDsrFlow || config.dsrSensitivity || config.nullStrip ||
        config.dtrControl == DtrControl::kHandshake || config.rtsControl == RtsControl::kToggle) {
        SetLastError(kErrorNotSupported);
        return false;
    }
    const auto speed = SpeedOf(config.baudRate);
    const bool stopBitsFit = config.stopBits == StopBits::kOne ||
                             (config.stopBits == StopBits::kOnePointFive) == (config.byteSize == 5);
    if (!speed || config.byteSize < 5 || config.byteSize > 8 || !stopBitsFit) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        SetLastError(TransferError(errno));
        return false;
    }
    MakeRaw(t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[config.byteSize - 5];
    switch (config.parity) {
        case Parity::kNone:
            break;
        case Parity::kOdd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::kEven:
            t.c_cflag |= PARENB;
            break;
        case Parity::kMark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::kSpace:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    if (config.stopBits != StopBits::kOne) {
        t.c_cflag |= CSTOPB;
    }
    if (config.outxCtsFlow || config.rtsControl == RtsControl::kHandshake) {
        t.c_cflag |= CRTSCTS;
    }
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | IXON | IXOFF);
    t.c_iflag |=
        (config.parityCheck ? INPCK : 0) | (config.outX ? IXON : 0) | (config.inX ? IXOFF : 0);
    t.c_cc[VSTART] = static_cast<cc_t>(config.xonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(config.xoffChar);
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        SetLastError(errno == EINVAL ? kErrorInvalidParameter : TransferError(errno));
        return false;
    }
    // tcsetattr succeeds when any of the change took; a device that kept its old speed or
    // framing did not take the settings.
    termios applied{};
    constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    if (tcgetattr(fd, &applied) != 0 || cfgetospeed(&applied) != *speed ||
        (applied.c_cflag & kFraming) != (t.c_cflag & kFraming)) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    // Control lines. A pseudo-terminal has none, which is no failure of the settings.
    const int dtr = TIOCM_DTR;
    const int rts = TIOCM_RTS;
    const bool dtrOn = config.dtrControl == DtrControl::kEnable;
    const bool rtsOn = config.rtsControl != RtsControl::kDisable;
    for (const auto& [line, on] : {std::pair{&dtr, dtrOn}, std::pair{&rts, rtsOn}}) {
        if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, line) != 0 && errno != ENOTTY &&
            errno != EINVAL) {
            SetLastError(TransferError(errno));
            return false;
        }
    }
    native_->dtrControl = config.dtrControl;
    native_->rtsControl = config.rtsControl;
    return true;
}

bool SerialPort::SetCommTimeouts(const CommTimeouts& timeouts) {
    const int fd = native_ != nullptr ? native_->fd : -1;
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (timeouts.readIntervalTimeout == kMaxDword &&
        timeouts.readTotalTimeoutMultiplier == kMaxDword &&
        timeouts.readTotalTimeoutConstant == kMaxDword) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    timeouts_ = timeouts;
    return true;
}

bool SerialPort::Read(void* data, std::size_t size, std::size_t* bytesRead) {
    const int fd = native_ != nullptr ? native_->fd : -1;
    *bytesRead = 0;
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    if (size == 0) {
        return true;
    }
    const CommTimeouts& t = timeouts_;
    const auto start = Clock::now();
    const bool atOnce = t.readIntervalTimeout == kMaxDword && t.readTotalTimeoutMultiplier == 0 &&
                        t.readTotalTimeoutConstant == 0;
    const bool firstBytes =
        t.readIntervalTimeout == kMaxDword && t.readTotalTimeoutMultiplier == kMaxDword &&
        t.readTotalTimeoutConstant > 0 && t.readTotalTimeoutConstant < kMaxDword;
    std::optional<Clock::time_point> total;
    if (firstBytes) {
        total = start + std::chrono::milliseconds(t.readTotalTimeoutConstant);
    } else if (!atOnce) {
        total =
            TotalDeadline(start, t.readTotalTimeoutMultiplier, t.readTotalTimeoutConstant, size);
    }
    // An interval of kMaxDword outside the two special cases is some seven weeks: none.
    const bool useInterval =
        !atOnce && !firstBytes && t.readIntervalTimeout != 0 && t.readIntervalTimeout != kMaxDword;
    const auto interval = std::chrono::milliseconds(t.readIntervalTimeout);

    char* bytes = static_cast<char*>(data);
    std::size_t got = 0;
    Clock::time_point lastByte{};
    for (;;) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            lastByte = Clock::now();
            *bytesRead = got;
            if (got == size) {
                return true;
            }
            continue;  // more may be there already
        }
        if (n == 0) {
            // A hung-up line reads as its end.
            SetLastError(kErrorDeviceNotConnected);
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastError(TransferError(errno));
            return false;
        }
        // Nothing more has come yet.
        if (atOnce || (firstBytes && got > 0)) {
            return true;
        }
        std::optional<Clock::time_point> until = total;
        if (useInterval && got > 0) {
            until = Earlier(until, lastByte + interval);
        }
        const int ready = WaitFor(fd, POLLIN, until);
        if (ready < 0) {
            return false;
        }
        if (ready == 0) {
            return true;  // a time-out: what has come is the result
        }
    }
}

bool SerialPort::Write(const void* data, std::size_t size, std::size_t* bytesWritten) {
    const int fd = native_ != nullptr ? native_->fd : -1;
    *bytesWritten = 0;
    if (fd < 0) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    const auto total = TotalDeadline(Clock::now(), timeouts_.writeTotalTimeoutMultiplier,
                                     timeouts_.writeTotalTimeoutConstant, size);
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            *bytesWritten = done;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastError(TransferError(errno));
            return false;
        }
        const int ready = WaitFor(fd, POLLOUT, total);
        if (ready < 0) {
            return false;
        }
        if (ready == 0) {
            return true;  // a time-out: what was written is the result
        }
    }
    return true;
}

}  // namespace platform
