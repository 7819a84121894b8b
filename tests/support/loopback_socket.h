// Loopback TCP sockets for the tests that run on both systems: BSD sockets on Linux, Winsock on
// Windows, behind the few calls the tests' own servers need.
//
// Linking: a Windows test program that includes this links ws2_32.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace testing_support::loopback {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
#else
using Socket = int;
inline const Socket kNoSocket = -1;
#endif

// Winsock wants to be started once per process before its first socket.
inline void Startup() {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

// A TCP socket bound to 127.0.0.1 on a port the system picks, listening when asked.
inline Socket Bind(int& port, bool listening) {
    Startup();
#ifdef _WIN32
    const Socket socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
    const Socket socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening) {
        ::listen(socket, 16);
    }
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return socket;
}

inline Socket Accept(Socket listener) {
#ifdef _WIN32
    return ::accept(listener, nullptr, nullptr);
#else
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

// Bytes received (0 when the peer closed, below 0 on failure).
inline int Receive(Socket socket, char* buffer, std::size_t size) {
    return static_cast<int>(::recv(socket, buffer, static_cast<int>(size), 0));
}

// Bytes sent (below 0 on failure); a closed peer is a failure, never a signal.
inline int Send(Socket socket, const char* bytes, std::size_t size) {
#ifdef _WIN32
    return ::send(socket, bytes, static_cast<int>(size), 0);
#else
    return static_cast<int>(::send(socket, bytes, size, MSG_NOSIGNAL));
#endif
}

// Whether the socket has something to read (a connection to accept) within the time.
inline bool WaitReadable(Socket socket, int timeoutMs) {
#ifdef _WIN32
    WSAPOLLFD ready{socket, POLLRDNORM, 0};
    return WSAPoll(&ready, 1, timeoutMs) == 1;
#else
    pollfd ready{socket, POLLIN, 0};
    return ::poll(&ready, 1, timeoutMs) == 1;
#endif
}

inline void Close(Socket socket) {
#ifdef _WIN32
    ::shutdown(socket, SD_BOTH);
    ::closesocket(socket);
#else
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
#endif
}

// Whether a socket's wait for something to read or to send may end: 0 while neither came.
struct Ready {
    bool socket = false;  // the socket may be read (or, asked for, written) now
    bool other = false;   // the other socket has something to read
};

// Waits without end for the socket to become readable (or writable) or the other socket to have
// something to read.
inline Ready WaitEither(Socket socket, bool forWriting, Socket other) {
#ifdef _WIN32
    WSAPOLLFD fds[2] = {{socket, static_cast<SHORT>(forWriting ? POLLWRNORM : POLLRDNORM), 0},
                        {other, POLLRDNORM, 0}};
    while (WSAPoll(fds, 2, -1) < 0) {
    }
#else
    pollfd fds[2] = {{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0},
                     {other, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
#endif
    return {fds[0].revents != 0, fds[1].revents != 0};
}

// Sends and receives on the socket never block from now on.
inline void SetNonBlocking(Socket socket) {
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
#else
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
#endif
}

// Whether the last send or receive on a non-blocking socket failed only for want of room or
// bytes, or was interrupted: worth trying again.
inline bool ShouldRetry() {
#ifdef _WIN32
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

// Two connected sockets on loopback: what one sends the other reads. A wake-up line for threads
// that wait on sockets (Winsock waits on nothing else).
inline bool Pair(Socket& first, Socket& second) {
    int port = 0;
    const Socket listener = Bind(port, true);
#ifdef _WIN32
    first = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
    first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    second = connected ? Accept(listener) : kNoSocket;
    Close(listener);
    return second != kNoSocket;
}

}  // namespace testing_support::loopback
