#!/usr/bin/env python3
"""Clients that misbehave towards the setup web service, over TLS on the loopback address.

  hostile_client.py send CAFILE PORT FILE        sends FILE's bytes as they are (a whole request,
                                                  head and body) and prints the answer's status,
                                                  or "none" when the connection closes unanswered
  hostile_client.py cut CAFILE PORT FILE         sends FILE's bytes and closes without waiting
  hostile_client.py chunked CAFILE PORT PATH N   POSTs N zero bytes chunked as a report, and
                                                  prints the status and how many bytes went out
  hostile_client.py slow CAFILE PORT N PATH      opens N idle TCP connections and 4 TLS ones that
                                                  send a byte a second, then GETs PATH; prints
                                                  the GET's status, how many of the slow
                                                  connections were still open when it was
                                                  answered, how many the server had closed
                                                  30 seconds later at most, how many there
                                                  were, and the seconds the GET took (for
                                                  benchmarks only)
  hostile_client.py crowd CAFILE PORT N LENGTH  opens N connections announcing uploads of
                                                  LENGTH bytes that never come, then one more,
                                                  and prints the last one's status
  hostile_client.py names CAFILE PORT            for every DNS name of the server certificate
                                                  (and other.localhost), "name ok" or "name
                                                  refused" as Python's own checks see it
"""
import socket
import ssl
import sys
import threading
import time


def connect(cafile, port, host="sec.localhost", timeout=30):
    context = ssl.create_default_context(cafile=cafile)
    raw = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return context.wrap_socket(raw, server_hostname=host)


def status_of(sock):
    data = b""
    try:
        while b"\r\n" not in data:
            part = sock.recv(4096)
            if not part:
                break
            data += part
    except (ConnectionError, ssl.SSLError, socket.timeout):
        pass
    if not data.startswith(b"HTTP/1.1 "):
        return "none"
    return data.split(b" ")[1].decode()


def send(cafile, port, path, cut):
    with open(path, "rb") as f:
        request = f.read()
    sock = connect(cafile, port)
    try:
        sock.sendall(request)
    except (ConnectionError, ssl.SSLError):
        pass
    if cut:
        sock.close()
        print("closed")
        return
    print(status_of(sock))


def chunked(cafile, port, path, total):
    sock = connect(cafile, port)
    sock.sendall(("POST %s HTTP/1.1\r\nHost: sec.localhost\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n" % path).encode())
    block = b"0" * 65536
    chunk = b"%x\r\n" % len(block) + block + b"\r\n"
    sent = 0
    try:
        while sent < total:
            sock.sendall(chunk)
            sent += len(block)
        sock.sendall(b"0\r\n\r\n")
    except (ConnectionError, ssl.SSLError, socket.timeout):
        pass
    print(status_of(sock), sent)


def crowd(cafile, port, count, length):
    """Opens COUNT connections that announce uploads of LENGTH bytes and send none of them,
    then one more; prints the last one's status."""
    head = ("POST /mkmi/eftpos/eftpos.aspx?app=failed HTTP/1.1\r\nHost: sec.localhost\r\n"
            "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n"
            % length).encode()
    held = []
    for _ in range(count):
        sock = connect(cafile, port)
        sock.sendall(head)
        held.append(sock)
    time.sleep(0.5)
    sock = connect(cafile, port)
    sock.sendall(head)
    print(status_of(sock))
    for sock in held:
        sock.close()


def is_open(sock):
    """Whether the server has not closed this connection yet: the kernel's own TCP state, since
    data the server sent before closing (TLS session tickets) may still wait unread."""
    tcp_established = 1
    info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)
    return info[0] == tcp_established


def slow(cafile, port, count, path):
    idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
    trickling = []
    stop = threading.Event()

    def trickle():
        try:
            sock = connect(cafile, port)
        except (OSError, ssl.SSLError):
            return
        trickling.append(sock)
        for byte in b"GET / HTTP/1.1\r\nHost: sec.localhost\r\n":
            if stop.is_set():
                return
            try:
                sock.send(bytes([byte]))
            except (ConnectionError, ssl.SSLError, OSError):
                return
            time.sleep(1)

    for _ in range(4):
        threading.Thread(target=trickle, daemon=True).start()
    time.sleep(0.5)
    started = time.monotonic()
    try:
        sock = connect(cafile, port, timeout=120)
        sock.sendall(("GET %s HTTP/1.1\r\nHost: sec.localhost\r\n\r\n" % path).encode())
        status = status_of(sock)
    except (OSError, ssl.SSLError):
        status = "none"
    elapsed = time.monotonic() - started
    still_open = sum(1 for s in idle + trickling if is_open(s))
    deadline = time.monotonic() + 30
    closed = 0
    while time.monotonic() < deadline:
        closed = sum(1 for s in idle + trickling if not is_open(s))
        if closed == len(idle) + len(trickling):
            break
        time.sleep(0.2)
    stop.set()
    print(status, still_open, closed, len(idle) + len(trickling), "%.2f" % elapsed)


def names(cafile, port):
    sock = connect(cafile, port, "localhost")
    dns = [value for kind, value in sock.getpeercert()["subjectAltName"] if kind == "DNS"]
    sock.close()
    for name in dns + ["other.localhost"]:
        try:
            connect(cafile, port, name).close()
            print(name, "ok")
        except ssl.SSLCertVerificationError:
            print(name, "refused")


def main(argv):
    mode, cafile, port = argv[1], argv[2], int(argv[3])
    if mode in ("send", "cut"):
        send(cafile, port, argv[4], mode == "cut")
    elif mode == "chunked":
        chunked(cafile, port, argv[4], int(argv[5]))
    elif mode == "slow":
        slow(cafile, port, int(argv[4]), argv[5])
    elif mode == "crowd":
        crowd(cafile, port, int(argv[4]), int(argv[5]))
    elif mode == "names":
        names(cafile, port)


if __name__ == "__main__":
    main(sys.argv)
