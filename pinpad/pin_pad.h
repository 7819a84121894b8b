// CPinPad: finds the EFTPOS terminal on the COM ports, on a thread of its own, and reads its
// serial number from the answer to a HELLO.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pinpad/pinpad_frame.h"
#include "platform/base/event.h"
#include "platform/base/worker_thread.h"
#include "platform/serial/serial_port.h"

class ILogFile;

// How long the locator waits. The product always runs with these defaults; only tests shorten
// them, through CPinPad::SetTimingForTests.
struct PinPadTiming {
    std::uint32_t responseWindowMs = 1500;  // for a valid answer to the HELLO on one port
    std::uint32_t passIntervalMs = 5000;    // before each of the three passes after the first
};

class CPinPad {
public:
    static constexpr int kAllPorts = -1;
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 200;
    static constexpr long kBaudRate = 115200;

    // Every step is written to the log, which must outlive the locator.
    explicit CPinPad(ILogFile& log);
    CPinPad(const CPinPad&) = delete;
    CPinPad& operator=(const CPinPad&) = delete;
    // Waits, without a time limit, for the locator thread to end: call Stop first.
    virtual ~CPinPad();

    // kAllPorts (the default) searches COM1 to COM200; any other number tests that port only.
    // Set before Start.
    void SetRequestedPort(int port) { requestedPort_ = port; }
    int RequestedPort() const { return requestedPort_; }

    // Starts a search on a new thread, unless one is still running. Clears the loop-back flag.
    void Start();
    // True when a terminal answered within the time and its port is still open. A search that
    // gave up ends the wait as well, with false.
    bool WaitUntilLocated(std::uint32_t timeoutMs);
    // Asks the thread to end; it closes the port. A stop during a pass over the ports takes
    // effect when that pass ends.
    void Stop();

    // The terminal's serial number; kept until a later answer replaces it.
    std::string SerialNumber() const;
    // Whether a HELLO frame came back (a possible cable fault), since the last Start.
    bool LoopBackDetected() const { return loopBack_; }
    // The number of the COM port that answered; 0 before any did.
    int LocatedPort() const { return locatedPort_; }
    // The other two fields of a framed answer, kept as they came.
    std::string ReplyFieldA() const;
    std::string ReplyFieldB() const;

    // For tests only: shorter waits, so that searches that find nothing end quickly. Call
    // before Start.
    void SetTimingForTests(const PinPadTiming& timing) { timing_ = timing; }

private:
    std::uint32_t LocatorThread();
    bool RunPass();
    bool TestPort();
    bool FlushPort();
    void ReadWhileLocated();
    bool DecodeFrames(const char* data, std::size_t size);
    void HandlePayload(std::string_view payload);
    bool SendFrame(std::string_view payload);
    bool WriteToPort(std::string_view bytes);
    void MarkLocated();
    void ClosePort();

    ILogFile& log_;
    PinPadTiming timing_;
    std::atomic<bool> loopBack_{false};
    // Guards starting and stopping, and is held for one whole pass over the ports.
    std::mutex locatorLock_;
    std::mutex writeLock_;
    // Guards the decoder and the fields the replies fill in.
    mutable std::mutex decodeLock_;
    platform::Event located_{true, false};
    platform::Event stop_{true, false};
    std::unique_ptr<platform::WorkerThread> thread_;
    // Used by the locator thread only; callers look at portOpen_.
    platform::SerialPort port_;
    std::atomic<bool> portOpen_{false};
    int testingPort_ = 0;  // the port being tested or talked to; locator thread only
    std::atomic<int> locatedPort_{0};
    std::atomic<int> requestedPort_{kAllPorts};
    std::string replyFieldA_;
    std::string replyFieldB_;
    std::string serialNumber_;
    pinpad::FrameDecoder decoder_;
};
