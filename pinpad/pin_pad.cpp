// The pinpad locator: passes over the COM ports, the HELLO handshake on each, and the frames the
// terminal sends once it has been found.
#include "pinpad/pin_pad.h"

#include <chrono>

#include "host/log_file.h"
#include "pinpad/hello_reply.h"
#include "platform/base/last_error.h"

namespace {

// Four passes in all: the first, and up to three more after a wait each.
constexpr int kPasses = 4;
constexpr std::size_t kTalkBlock = 1024;
constexpr std::size_t kLocatedBlock = 256;
// A device that sends this much while we flush the port is chattering, not waiting for us.
constexpr std::size_t kFloodLimit = 65535;

// Short time-outs while emptying the port: anything still coming after 10 ms is not stale.
constexpr platform::CommTimeouts kFlushTimeouts{10, 0, 10, 0, 0};
// While talking: a reply is complete after a 50 ms pause; a write may take 2 ms a byte more
// than 100 ms.
constexpr platform::CommTimeouts kTalkTimeouts{50, 0, 50, 2, 100};

// The terminal's line: 115,200 baud 8N1 with DTR and RTS raised and no flow control; what the
// port had otherwise stays as it was.
void ApplyTerminalLine(platform::CommConfig& config) {
    config.baudRate = CPinPad::kBaudRate;
    config.byteSize = 8;
    config.parity = platform::Parity::kNone;
    config.stopBits = platform::StopBits::kOne;
    config.dtrControl = platform::DtrControl::kEnable;
    config.rtsControl = platform::RtsControl::kEnable;
    config.outxCtsFlow = false;
    config.outxDsrFlow = false;
    config.dsrSensitivity = false;
    config.outX = false;
    config.inX = false;
    config.parityCheck = false;
    config.nullStrip = false;
}

}  // namespace

CPinPad::CPinPad(ILogFile& log) : log_(log) {}

CPinPad::~CPinPad() {
    if (thread_) {
        thread_->Wait(platform::kInfinite);
        thread_.reset();
    }
}

void CPinPad::Start() {
    std::lock_guard lock(locatorLock_);
    if (thread_ && !thread_->HasEnded()) {
        return;
    }
    thread_.reset();
    loopBack_ = false;
    located_.Reset();
    stop_.Reset();
    thread_ = platform::WorkerThread::Start([this] { return LocatorThread(); });
}

bool CPinPad::WaitUntilLocated(std::uint32_t timeoutMs) {
    // A search that gave up signals too, but leaves no port open.
    return located_.Wait(timeoutMs) && portOpen_;
}

void CPinPad::Stop() {
    std::lock_guard lock(locatorLock_);
    if (!thread_) {
        return;
    }
    if (!thread_->HasEnded()) {
        located_.Reset();
        stop_.Set();
    } else {
        thread_.reset();
    }
}

std::string CPinPad::SerialNumber() const {
    std::lock_guard lock(decodeLock_);
    return serialNumber_;
}

std::string CPinPad::ReplyFieldA() const {
    std::lock_guard lock(decodeLock_);
    return replyFieldA_;
}

std::string CPinPad::ReplyFieldB() const {
    std::lock_guard lock(decodeLock_);
    return replyFieldB_;
}

std::uint32_t CPinPad::LocatorThread() {
    bool found = RunPass();
    for (int pass = 1; !found && pass < kPasses; ++pass) {
        if (stop_.Wait(timing_.passIntervalMs)) {
            break;
        }
        found = RunPass();
    }
    if (!found) {
        // Wakes the waiter at once; with no port open it learns that the search failed.
        located_.Set();
        return 0;
    }
    ReadWhileLocated();
    ClosePort();
    return 1;
}

bool CPinPad::RunPass() {
    std::lock_guard lock(locatorLock_);
    log_.Log("Locating pinpad...");
    const int requested = requestedPort_;
    const int first = requested == kAllPorts ? kFirstPort : requested;
    const int last = requested == kAllPorts ? kLastPort : requested;
    for (int port = first; port <= last; ++port) {
        if (stop_.IsSet()) {
            return false;
        }
        if (!port_.Open("\\\\.\\COM" + std::to_string(port))) {
            // Ports that do not exist are no news; anything else is worth a line.
            const std::uint32_t error = platform::GetLastError();
            if (error != platform::kErrorFileNotFound) {
                log_.Log("Could not open COM%d. %s", port,
                         platform::SystemErrorText(error).c_str());
            }
            continue;
        }
        portOpen_ = true;
        testingPort_ = port;
        {
            // Half a frame from the previous port would swallow this port's reply.
            std::lock_guard decodeLock(decodeLock_);
            decoder_.Clear();
        }
        log_.Log("Testing for a pinpad on COM%d:%ld...", port, kBaudRate);
        if (TestPort()) {
            log_.Log("Pinpad detected!");
            locatedPort_ = port;
            return true;
        }
        log_.Log("No pinpad detected.");
        ClosePort();
    }
    return false;
}

bool CPinPad::TestPort() {
    if (stop_.IsSet()) {
        return false;
    }
    platform::CommConfig config;
    if (!port_.GetCommConfig(config)) {
        log_.Log("Unable to get COM port config. %s", platform::SystemErrorText().c_str());
        return false;
    }
    ApplyTerminalLine(config);
    if (!port_.SetCommConfig(config)) {
        log_.Log("Unable to set COM port config. %s", platform::SystemErrorText().c_str());
        return false;
    }
    if (stop_.IsSet()) {
        return false;
    }
    if (!port_.SetCommTimeouts(kFlushTimeouts)) {
        log_.Log("Unable to set COM port timeouts (flush). %s",
                 platform::SystemErrorText().c_str());
        return false;
    }
    if (!FlushPort()) {
        return false;
    }
    if (!port_.SetCommTimeouts(kTalkTimeouts)) {
        log_.Log("Unable to set COM port timeouts. %s", platform::SystemErrorText().c_str());
        return false;
    }
    log_.Log("Sending HELLO message.");
    if (!WriteToPort(pinpad::kHello)) {
        log_.Log("Unable to write to COM port. %s", platform::SystemErrorText().c_str());
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto window = std::chrono::milliseconds(timing_.responseWindowMs);
    char buffer[kTalkBlock];
    for (;;) {
        if (stop_.IsSet()) {
            return false;
        }
        std::size_t received = 0;
        if (!port_.Read(buffer, sizeof buffer, &received)) {
            // A port that cannot be read is as good as silent; wait as long as a read would
            // have rather than spin until the window closes.
            received = 0;
            stop_.Wait(kTalkTimeouts.readTotalTimeoutConstant);
        }
        if (received > 0) {
            log_.Log("Received %d bytes of data from pinpad.", static_cast<int>(received));
            const std::string_view data(buffer, received);
            if (pinpad::IsTextReply(data)) {
                {
                    std::lock_guard lock(decodeLock_);
                    serialNumber_ = pinpad::TextReplySerial(data);
                }
                MarkLocated();
                return true;
            }
            if (DecodeFrames(buffer, received)) {
                log_.Log("Data processed ok.");
                if (located_.IsSet()) {
                    log_.Log("Pinpad has initialized!");
                    return true;
                }
            } else {
                log_.Log("Invalid data received!");
            }
        }
        if (std::chrono::steady_clock::now() - start >= window) {
            log_.Log("No valid pinpad response received within the timeout period.");
            return false;
        }
    }
}

bool CPinPad::FlushPort() {
    char buffer[kTalkBlock];
    std::size_t total = 0;
    // A flooding device never lets a read come back short, so the limit ends the loop too.
    while (total < kFloodLimit) {
        std::size_t received = 0;
        if (!port_.Read(buffer, sizeof buffer, &received)) {
            break;
        }
        total += received;
        if (received < sizeof buffer) {
            break;
        }
    }
    if (total >= kFloodLimit) {
        log_.Log("More than 64KB of data was received on COM port. Assuming non-pinpad device.");
        return false;
    }
    return true;
}

void CPinPad::ReadWhileLocated() {
    char buffer[kLocatedBlock];
    while (!stop_.IsSet()) {
        std::size_t received = 0;
        if (!port_.Read(buffer, sizeof buffer, &received)) {
            break;  // the terminal has gone
        }
        // A quiet line is no block; the terminal may speak again.
        if (received > 0 && !DecodeFrames(buffer, received)) {
            break;
        }
    }
}

bool CPinPad::DecodeFrames(const char* data, std::size_t size) {
    std::lock_guard lock(decodeLock_);
    return decoder_.Decode(std::string_view(data, size),
                           [this](std::string_view payload) { HandlePayload(payload); });
}

// Called with the decode lock held.
void CPinPad::HandlePayload(std::string_view payload) {
    if (payload.empty()) {
        return;
    }
    switch (payload.front()) {
        case 'h':
        case 'i':
            log_.Log("Response to HELLO received.");
            if (const auto fields = pinpad::ParseHelloFields(payload)) {
                replyFieldA_ = fields->fieldA;
                serialNumber_ = fields->serialNumber;
                replyFieldB_ = fields->fieldB;
            }
            MarkLocated();
            break;
        case 'n':
            log_.Log("Requesting extended HELLO.");
            SendFrame("I");
            break;
        case 'H':
            log_.Log("Loop back detected, possible cable fault.");
            loopBack_ = true;
            break;
        default:
            break;
    }
}

bool CPinPad::SendFrame(std::string_view payload) {
    const std::string frame = pinpad::BuildFrame(payload);
    return !frame.empty() && WriteToPort(frame);
}

bool CPinPad::WriteToPort(std::string_view bytes) {
    std::lock_guard lock(writeLock_);
    std::size_t written = 0;
    return port_.Write(bytes.data(), bytes.size(), &written);
}

// The port is known before the waiter wakes up.
void CPinPad::MarkLocated() {
    locatedPort_ = testingPort_;
    located_.Set();
}

void CPinPad::ClosePort() {
    portOpen_ = false;
    port_.Close();
}
