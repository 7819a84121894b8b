// A loopback TCP server whose connections a test answers byte by byte, as no real server would:
// cut bodies, false lengths, endless redirects, silence after accepting; in plain HTTP or over
// TLS with a certificate the test names.
//
// Linking: a test that uses TLS links OpenSSL::SSL.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

namespace testing_support {

// An owned descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// One accepted connection, as the handler sees it. Every wait also ends when the server stops,
// so a handler never outlives its server.
class RawConnection {
public:
    // With a TLS context the connection's socket is non-blocking and every byte goes through a
    // TLS session whose handshake is done first; a failed handshake leaves a connection whose
    // reads and sends fail.
    RawConnection(int fd, int stopFd, SSL_CTX* tls = nullptr) : fd_(fd), stopFd_(stopFd) {
        if (tls != nullptr) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            ssl_.reset(SSL_new(tls));
            if (!ssl_ || SSL_set_fd(ssl_.get(), fd) != 1 ||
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
            const ssize_t n = Receive(buffer, sizeof buffer);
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
            if (!WaitFor(POLLOUT)) {
                return false;
            }
            // Never blocking: a peer that stops reading must not keep the server from stopping.
            const ssize_t n =
                send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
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
    ssize_t Receive(char* buffer, std::size_t size) {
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
        if (!WaitFor(POLLIN)) {
            return -1;
        }
        return read(fd_.Get(), buffer, size);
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
                if (!WaitFor(POLLIN)) {
                    return false;
                }
            } else if (error == SSL_ERROR_WANT_WRITE) {
                if (!WaitFor(POLLOUT)) {
                    return false;
                }
            } else {
                broken_ = true;
                return false;
            }
        }
    }

    // False when the server stops first.
    bool WaitFor(short events) {
        pollfd fds[2] = {{fd_.Get(), events, 0}, {stopFd_, POLLIN, 0}};
        while (poll(fds, 2, -1) < 0) {
        }
        return fds[1].revents == 0;
    }

    Descriptor fd_;
    int stopFd_;
    std::string pending_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    bool broken_ = false;
};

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
            // A client that gives up mid-body must not end the test process.
            signal(SIGPIPE, SIG_IGN);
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
        int stop[2];
        if (pipe2(stop, O_CLOEXEC) == 0) {
            stopRead_.Reset(stop[0]);
            stopWrite_.Reset(stop[1]);
        }
        listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener_.Get(), 64) == 0 &&
            getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        acceptor_ = std::thread([this] { Accept(); });
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;
    ~RawHttpServer() { Stop(); }

    int Port() const { return port_; }
    // Over TLS the host is one the certificate names and libcurl finds on loopback.
    std::string Url(const std::string& path) const {
        return (tls_ ? "https://sec.localhost:" : "http://127.0.0.1:") + std::to_string(port_) +
               path;
    }
    int Accepted() const { return accepted_; }

    // Ends every handler's wait and joins every thread.
    void Stop() {
        if (stopWrite_.Get() >= 0) {
            const char byte = 's';
            while (write(stopWrite_.Get(), &byte, 1) < 0) {
            }
            stopWrite_.Reset();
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
            pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {stopRead_.Get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0) {
                return;
            }
            const int fd = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            ++accepted_;
            std::lock_guard lock(lock_);
            handlers_.emplace_back([this, fd] {
                RawConnection connection(fd, stopRead_.Get(), tls_.get());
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
