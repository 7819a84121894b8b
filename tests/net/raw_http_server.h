// A loopback TCP server whose connections a test answers byte by byte, as no real server would:
// cut bodies, false lengths, endless redirects, silence after accepting; in plain HTTP or over
// TLS with a certificate the test names.
//
// Linking: a test that uses TLS links OpenSSL::SSL; a Windows test program links ws2_32.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback_socket.h"

namespace testing_support {

// An owned socket.
class Descriptor {
public:
    explicit Descriptor(loopback::Socket socket = loopback::kNoSocket) : socket_(socket) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    loopback::Socket Get() const { return socket_; }
    void Reset(loopback::Socket socket = loopback::kNoSocket) {
        if (socket_ != loopback::kNoSocket) {
            loopback::Close(socket_);
        }
        socket_ = socket;
    }

private:
    loopback::Socket socket_;
};

// One accepted connection, as the handler sees it. Every wait also ends when the server stops,
// so a handler never outlives its server.
class RawConnection {
public:
    // With a TLS context the connection's socket is non-blocking and every byte goes through a
    // TLS session whose handshake is done first; a failed handshake leaves a connection whose
    // reads and sends fail.
    RawConnection(loopback::Socket socket, loopback::Socket stop, SSL_CTX* tls = nullptr)
        : fd_(socket), stopFd_(stop) {
        // Plain sends never block either: a peer that stops reading must not keep the server
        // from stopping.
        loopback::SetNonBlocking(socket);
        if (tls != nullptr) {
            ssl_.reset(SSL_new(tls));
            // OpenSSL takes a Winsock socket as its descriptor.
            if (!ssl_ || SSL_set_fd(ssl_.get(), static_cast<int>(socket)) != 1 ||
                !Tls([this] { return SSL_accept(ssl_.get()); })) {
                broken_ = true;
            }
        }
    }
    ~RawConnection() {
        if (ssl_ && !broken_) {
            SSL_shutdown(ssl_.get());
        }
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // The request line and header lines up to the blank line; false when the peer closed first.
    // A request body is not read.
    bool ReadHead(std::string& head) {
        while (pending_.find("\r\n\r\n") == std::string::npos) {
            char buffer[4096];
            const int n = Receive(buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t end = pending_.find("\r\n\r\n");
        head = pending_.substr(0, end);
        pending_.erase(0, end + 4);
        return true;
    }

    // The path of the request line, "" when there is none.
    static std::string PathOf(const std::string& head) {
        const std::size_t start = head.find(' ');
        const std::size_t end = head.find(' ', start + 1);
        return start == std::string::npos || end == std::string::npos
                   ? std::string()
                   : head.substr(start + 1, end - start - 1);
    }

    // Sends all the bytes; false when the peer has gone or the server stops.
    bool Send(std::string_view bytes) {
        if (broken_) {
            return false;
        }
        if (ssl_) {
            while (!bytes.empty()) {
                const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
                int n = 0;
                if (!Tls([&] { return n = SSL_write(ssl_.get(), bytes.data(), chunk); })) {
                    return false;
                }
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            return true;
        }
        while (!bytes.empty()) {
            if (!WaitFor(true)) {
                return false;
            }
            const int n = loopback::Send(fd_.Get(), bytes.data(), bytes.size());
            if (n < 0 && loopback::ShouldRetry()) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Keeps the connection open, saying nothing, until the peer closes it or the server stops.
    void HoldUntilClosed() {
        char buffer[4096];
        while (Receive(buffer, sizeof buffer) > 0) {
        }
    }

private:
    struct SslDeleter {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    // Up to size bytes; 0 when the peer closed, -1 on failure or when the server stops.
    int Receive(char* buffer, std::size_t size) {
        if (broken_) {
            return -1;
        }
        if (ssl_) {
            int n = 0;
            if (!Tls([&] { return n = SSL_read(ssl_.get(), buffer, static_cast<int>(size)); })) {
                return -1;
            }
            return n;
        }
        for (;;) {
            if (!WaitFor(false)) {
                return -1;
            }
            const int n = loopback::Receive(fd_.Get(), buffer, size);
            if (n >= 0 || !loopback::ShouldRetry()) {
                return n;
            }
        }
    }

    // Repeats a TLS call until it succeeds (true) or fails for good (false), waiting on the
    // socket for whatever the session needs in between.
    template <typename Call>
    bool Tls(Call call) {
        for (;;) {
            const int result = call();
            if (result > 0) {
                return true;
            }
            const int error = SSL_get_error(ssl_.get(), result);
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_READ) {
                if (!WaitFor(false)) {
                    return false;
                }
            } else if (error == SSL_ERROR_WANT_WRITE) {
                if (!WaitFor(true)) {
                    return false;
                }
            } else {
                broken_ = true;
                return false;
            }
        }
    }

    // Until the socket may be read (or written); false when the server stops first.
    bool WaitFor(bool writing) { return !loopback::WaitEither(fd_.Get(), writing, stopFd_).other; }

    Descriptor fd_;
    loopback::Socket stopFd_;
    std::string pending_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    bool broken_ = false;
};

// A chunk size as chunked transfer coding writes it: lowercase hexadecimal digits.
inline std::string Hex(std::size_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

// The certificate chain and key of a TLS server (PEM files).
struct TlsFiles {
    std::string certificate;
    std::string key;
};

class RawHttpServer {
public:
    using Handler = std::function<void(RawConnection&)>;

    // Listens on a port of the system's choosing on 127.0.0.1; each connection is handled on a
    // thread of its own and closed when the handler returns.
    explicit RawHttpServer(Handler handler, const TlsFiles* tls = nullptr)
        : handler_(std::move(handler)) {
        if (tls != nullptr) {
#ifndef _WIN32
            // A client that gives up mid-body must not end the test process.
            signal(SIGPIPE, SIG_IGN);
#endif
            tls_.reset(SSL_CTX_new(TLS_server_method()));
            if (!tls_ ||
                SSL_CTX_use_certificate_chain_file(tls_.get(), tls->certificate.c_str()) != 1 ||
                SSL_CTX_use_PrivateKey_file(tls_.get(), tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
                tls_.reset();
                return;  // no port: Port() is 0
            }
            SSL_CTX_set_mode(tls_.get(),
                             SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        }
        // The stop line: a byte sent on one end wakes every wait on the other.
        loopback::Socket stopRead = loopback::kNoSocket;
        loopback::Socket stopWrite = loopback::kNoSocket;
        if (loopback::Pair(stopRead, stopWrite)) {
            stopRead_.Reset(stopRead);
            stopWrite_.Reset(stopWrite);
        }
        listener_.Reset(loopback::Bind(port_, true));
        acceptor_ = std::thread([this] { Accept(); });
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;
    ~RawHttpServer() {
        Stop();
    }

    int Port() const {
        return port_;
    }
    // Over TLS the host is one the certificate names and libcurl finds on loopback.
    std::string Url(const std::string& path) const {
        return (tls_ ? "https://sec.localhost:" : "http://127.0.0.1:") + std::to_string(port_) +
               path;
    }
    int Accepted() const {
        return accepted_;
    }

    // Ends every handler's wait and joins every thread.
    void Stop() {
        if (stopWrite_.Get() != loopback::kNoSocket) {
            const char byte = 's';
            while (loopback::Send(stopWrite_.Get(), &byte, 1) < 0 && loopback::ShouldRetry()) {
            }
        }
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        std::vector<std::thread> handlers;
        {
            std::lock_guard lock(lock_);
            handlers.swap(handlers_);
        }
        for (std::thread& handler : handlers) {
            handler.join();
        }
    }

private:
    void Accept() {
        for (;;) {
            if (loopback::WaitEither(listener_.Get(), false, stopRead_.Get()).other) {
                return;
            }
            const loopback::Socket socket = loopback::Accept(listener_.Get());
            if (socket == loopback::kNoSocket) {
                continue;
            }
            ++accepted_;
            std::lock_guard lock(lock_);
            handlers_.emplace_back([this, socket] {
                RawConnection connection(socket, stopRead_.Get(), tls_.get());
                handler_(connection);
            });
        }
    }

    struct ContextDeleter {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };

    Handler handler_;
    std::unique_ptr<SSL_CTX, ContextDeleter> tls_;
    Descriptor stopRead_;
    Descriptor stopWrite_;
    Descriptor listener_;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::mutex lock_;
    std::vector<std::thread> handlers_;
    std::thread acceptor_;  // last: it starts once everything above exists
};

}  // namespace testing_support
