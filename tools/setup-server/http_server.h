// The setup web service's HTTPS server: every connection is served asynchronously, so that a
// client that sends slowly, or not at all, holds nothing but its own socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace setup_server {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent, with the query
    std::string path;    // percent-decoded, without the query
    std::string query;   // the text after "?", as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any case); empty when there is none.
    std::string Header(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    // When set, the answer is this file, read while it is sent, and body is unused.
    std::string filePath;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpServerSettings {
    std::string certificateFile;
    std::string keyFile;
    // The handshake and the request's head must come within this time of the connection.
    std::chrono::milliseconds headDeadline{5000};
    // While a body comes, each part of it must follow the last within this time...
    std::chrono::milliseconds bodyIdle{5000};
    // ...and the whole body within this time.
    std::chrono::milliseconds bodyDeadline{5 * 60 * 1000};
    // The bodies of all connections together: a request whose body (announced, or its
    // route's limit when not announced) does not fit beside those being read is answered 503.
    std::uint64_t bodyBudget = 256ull * 1024 * 1024;
    // Connections served at once; one more is closed as soon as it is accepted.
    std::size_t maxConnections = 512;
    // Threads that serve the connections; a handler that waits for the database holds one.
    int threads = 4;
};

class HttpServer {
public:
    // The largest body the request (its head only: method, target, headers) may carry.
    using BodyLimit = std::function<std::uint64_t(const HttpRequest&)>;
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // One line per answered request: its method, path and status, for the log.
    using Logger = std::function<void(const HttpRequest&, int status)>;

    HttpServer(HttpServerSettings settings, BodyLimit limit, Handler handler, Logger logger);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1 (port 0: the system chooses); the port, or -1 with a reason.
    int Listen(int port, std::string& error);
    // Serves until SIGTERM or SIGINT comes, or Stop is called.
    void Run();
    void Stop();

    // What the connections share: the settings, the TLS context and the I/O context.
    struct State;

private:
    std::unique_ptr<State> state_;
};

// "%41" as "A"; a "%" without two hex digits stays as written.
std::string PercentDecode(const std::string& text);

}  // namespace setup_server
