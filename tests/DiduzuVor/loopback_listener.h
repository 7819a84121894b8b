// Plain TCP listeners on 127.0.0.1 for transport tests on both systems: one that never answers,
// and a minimal HTTP server that keeps each request's bytes exactly as they came.
//
// Linking: a Windows test program that includes this links ws2_32.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace testing_support {

struct CapturedRequest {
    std::string head;  // request line and header lines, up to the blank line
    std::string body;

    // The value of the first header line of that name (case-insensitive); empty when none.
    std::string Header(const std::string& name) const {
        std::string lowerHead = head;
        std::transform(lowerHead.begin(), lowerHead.end(), lowerHead.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string key = "\r\n" + name + ":";
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const std::size_t at = lowerHead.find(key);
        if (at == std::string::npos) {
            return {};
        }
        std::size_t start = at + key.size();
        while (start < head.size() && head[start] == ' ') {
            ++start;
        }
        return head.substr(start, head.find("\r\n", start) - start);
    }
    std::string RequestLine() const { return head.substr(0, head.find("\r\n")); }
};

class LoopbackListener {
public:
    enum class Mode {
        kSilent,  // connections wait in the backlog and never hear a byte
        kAnswer,  // each request is kept and answered with the status and body given
    };

    explicit LoopbackListener(Mode mode, int status = 200, std::string body = {})
        : status_(status), body_(std::move(body)) {
        socket_ = loopback::Bind(port_, true);
        if (mode == Mode::kAnswer) {
            thread_ = std::thread([this] { Serve(); });
        }
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    ~LoopbackListener() { Close(); }

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Waits until a connection is waiting in the backlog of a silent listener.
    bool WaitForPendingConnection(int timeoutMs) const {
        return loopback::WaitReadable(socket_, timeoutMs);
    }

    // Closes the listening socket: connections still in the backlog are reset. The server's
    // thread is stopped first: it looks for connections a moment at a time, because a socket
    // closed under a waiting accept does not wake it on every system.
    void Close() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (socket_ != loopback::kNoSocket) {
            loopback::Close(socket_);
            socket_ = loopback::kNoSocket;
        }
    }

    std::vector<CapturedRequest> Requests() const {
        std::lock_guard lock(lock_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_) {
            if (!loopback::WaitReadable(socket_, 20)) {
                continue;
            }
            const loopback::Socket connection = loopback::Accept(socket_);
            if (connection == loopback::kNoSocket) {
                return;
            }
            Handle(connection);
            loopback::Close(connection);
        }
    }

    void Handle(loopback::Socket connection) {
        std::string bytes;
        CapturedRequest request;
        std::size_t headEnd = std::string::npos;
        char buffer[4096];
        while (headEnd == std::string::npos) {
            const int n = loopback::Receive(connection, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
            headEnd = bytes.find("\r\n\r\n");
        }
        request.head = bytes.substr(0, headEnd);
        request.body = bytes.substr(headEnd + 4);
        const std::string lengthText = request.Header("Content-Length");
        const std::size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
        if (request.Header("Expect") == "100-continue") {
            Send(connection, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        while (request.body.size() < length) {
            const int n = loopback::Receive(connection, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(lock_);
            requests_.push_back(request);
        }
        Send(connection, "HTTP/1.1 " + std::to_string(status_) +
                             " Test\r\nContent-Length: " + std::to_string(body_.size()) +
                             "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" + body_);
    }

    static void Send(loopback::Socket connection, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = loopback::Send(connection, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    loopback::Socket socket_ = loopback::kNoSocket;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    int status_;
    std::string body_;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<CapturedRequest> requests_;
};

// A loopback port on which nothing listens: bound once by us, then released.
inline int ClosedLoopbackPort() {
    int port = 0;
    loopback::Close(loopback::Bind(port, false));
    return port;
}

}  // namespace testing_support
