// The setup web service's HTTPS server over Boost.Asio and Boost.Beast: one strand per
// connection, every step of it under a deadline, and a body never read past its route's limit.
#include "tools/setup-server/http_server.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <limits>
#include <optional>
#include <thread>

namespace setup_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct HttpServer::State {
    // First, so that it outlives the connections the I/O context ends as it goes.
    std::atomic<std::size_t> connections{0};
    std::atomic<std::uint64_t> bodyBytes{0};
    HttpServerSettings settings;
    BodyLimit limit;
    Handler handler;
    Logger logger;
    // Before the I/O context, so that connections it ends as it goes find it still there.
    ssl::context tls{ssl::context::tls_server};
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::signal_set signals{io, SIGINT, SIGTERM};

    void Accept();
};

namespace {

// A head larger than this is refused: targets and headers of the installer are far smaller.
constexpr std::uint32_t kHeadLimit = 16 * 1024;
// A client must take each part of an answer within this time.
constexpr auto kWriteIdle = std::chrono::seconds(30);
// After an answer the client has this long to close; what it still sends is read and dropped.
constexpr auto kClosingTime = std::chrono::seconds(2);
constexpr std::size_t kDrainLimit = 4 * 1024 * 1024;

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, HttpServer::State& state)
        : stream_(std::move(socket), state.tls), state_(state) {}
    ~Session() {
        --state_.connections;
        state_.bodyBytes -= reserved_;
    }

    void Start() {
        Transport().expires_after(state_.settings.headDeadline);
        stream_.async_handshake(ssl::stream_base::server,
                                beast::bind_front_handler(&Session::OnHandshake, Self()));
    }

private:
    std::shared_ptr<Session> Self() { return shared_from_this(); }
    beast::tcp_stream& Transport() { return stream_.next_layer(); }

    void OnHandshake(beast::error_code error) {
        if (error) {
            return;
        }
        parser_.emplace();
        parser_->header_limit(kHeadLimit);
        // The route's own limit is set, and an announced length checked, once the head is known.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::OnHead, Self()));
    }

    void OnHead(beast::error_code error, std::size_t) {
        if (error == http::error::header_limit) {
            return Refuse(431, "The request's head is too large.");
        }
        if (error) {
            // A head cut short or never finished is dropped; one that does not parse is told so.
            if (error != beast::error::timeout && error != http::error::end_of_stream &&
                error != http::error::partial_message && error != ssl::error::stream_truncated &&
                error != asio::error::connection_reset && error != asio::error::eof) {
                Refuse(400, "The request could not be read.");
            }
            return;
        }
        const auto& head = parser_->get();
        request_.method = std::string(head.method_string());
        request_.target = std::string(head.target());
        const std::size_t question = request_.target.find('?');
        request_.path = PercentDecode(request_.target.substr(0, question));
        request_.query =
            question == std::string::npos ? std::string() : request_.target.substr(question + 1);
        for (const auto& field : head) {
            request_.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        }
        const std::uint64_t limit = state_.limit(request_);
        if (const auto length = parser_->content_length(); length && *length > limit) {
            return Refuse(413, "The request's body is larger than this service takes.");
        }
        const std::uint64_t reserve = parser_->content_length().value_or(limit);
        if (state_.bodyBytes.fetch_add(reserve) + reserve > state_.settings.bodyBudget) {
            state_.bodyBytes -= reserve;
            return Refuse(503, "The service is taking in as many bodies as it can; try again.");
        }
        reserved_ = reserve;
        parser_->body_limit(limit);
        bodyDeadline_ = Clock::now() + state_.settings.bodyDeadline;
        if (!beast::iequals(head[http::field::expect], "100-continue") || parser_->is_done()) {
            return ReadBody();
        }
        // A client that asks first (curl does for larger bodies) is told to go on at once
        // rather than left to wait and send anyway.
        auto goOn = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
        Transport().expires_after(kWriteIdle);
        http::async_write(stream_, *goOn,
                          [self = Self(), goOn](beast::error_code failure, std::size_t) {
                              if (!failure) {
                                  self->ReadBody();
                              }
                          });
    }

    void ReadBody() {
        if (parser_->is_done()) {
            return Answer();
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(bodyDeadline_ - Clock::now());
        Transport().expires_after(
            std::clamp(left, std::chrono::milliseconds(1), state_.settings.bodyIdle));
        http::async_read_some(stream_, buffer_, *parser_,
                              beast::bind_front_handler(&Session::OnBodyPart, Self()));
    }

    void OnBodyPart(beast::error_code error, std::size_t) {
        if (error == http::error::body_limit) {
            return Refuse(413, "The request's body is larger than this service takes.");
        }
        if (error == beast::error::timeout) {
            return;
        }
        if (error) {
            // Cut short or badly framed: nothing of it is handled, and the client, if it still
            // listens, is told.
            return Refuse(400, "The request's body was cut short or badly framed.");
        }
        ReadBody();
    }

    void Answer() {
        request_.body = std::move(parser_->get().body());
        HttpResponse answer = state_.handler(request_);
        if (!answer.filePath.empty()) {
            auto response = std::make_shared<http::response<http::file_body>>();
            beast::error_code error;
            response->body().open(answer.filePath.c_str(), beast::file_mode::scan, error);
            if (!error) {
                state_.logger(request_, answer.status);
                Prepare(*response, answer);
                return Send(response, false);
            }
            // Gone since the handler looked.
            answer = HttpResponse{404, "text/plain", "No such file.\n", {}, {}};
        }
        state_.logger(request_, answer.status);
        auto response = std::make_shared<http::response<http::string_body>>();
        response->body() = std::move(answer.body);
        Prepare(*response, answer);
        Send(response, false);
    }

    template <typename Body>
    static void Prepare(http::response<Body>& response, const HttpResponse& answer) {
        response.version(11);
        response.result(static_cast<unsigned>(answer.status));
        if (answer.status == 450) {
            response.reason("No Configuration");
        }
        response.set(http::field::content_type, answer.contentType);
        for (const auto& [name, value] : answer.headers) {
            response.insert(name, value);
        }
        // One request per connection: nothing is left waiting on an idle connection.
        response.keep_alive(false);
        response.prepare_payload();
    }

    // Answers a request that is not handled. Its body may still be coming: the answer is sent,
    // the connection's sending side closed, and what follows read and dropped for a moment, so
    // that the client reads the answer rather than a reset.
    void Refuse(int status, const char* text) {
        request_.method = request_.method.empty() ? "-" : request_.method;
        state_.logger(request_, status);
        auto response = std::make_shared<http::response<http::string_body>>();
        response->body() = std::string(text) + "\n";
        HttpResponse answer;
        answer.status = status;
        Prepare(*response, answer);
        Send(response, true);
    }

    template <typename Body>
    void Send(std::shared_ptr<http::response<Body>> response, bool drain) {
        auto serializer = std::make_shared<http::response_serializer<Body>>(*response);
        WritePart(std::move(response), std::move(serializer), drain);
    }

    // The answer goes out part by part, each under its own deadline: a large file to a slow
    // client is fine, a client that stops taking it is not.
    template <typename Body>
    void WritePart(std::shared_ptr<http::response<Body>> response,
                   std::shared_ptr<http::response_serializer<Body>> serializer, bool drain) {
        Transport().expires_after(kWriteIdle);
        auto& parts = *serializer;
        http::async_write_some(
            stream_, parts,
            [self = Self(), response = std::move(response), serializer = std::move(serializer),
             drain](beast::error_code error, std::size_t) mutable {
                if (error) {
                    return;
                }
                if (!serializer->is_done()) {
                    return self->WritePart(std::move(response), std::move(serializer), drain);
                }
                drain ? self->Drain() : self->Close();
            });
    }

    void Close() {
        Transport().expires_after(kClosingTime);
        stream_.async_shutdown([self = Self()](beast::error_code) {});
    }

    void Drain() {
        beast::error_code ignored;
        Transport().socket().shutdown(tcp::socket::shutdown_send, ignored);
        drainUntil_ = Clock::now() + kClosingTime;
        DrainPart();
    }

    void DrainPart() {
        if (drained_ >= kDrainLimit || Clock::now() >= drainUntil_) {
            return;
        }
        Transport().expires_at(drainUntil_);
        drainBuffer_.resize(64 * 1024);
        Transport().async_read_some(asio::buffer(drainBuffer_),
                                    [self = Self()](beast::error_code error, std::size_t size) {
                                        self->drained_ += size;
                                        if (!error) {
                                            self->DrainPart();
                                        }
                                    });
    }

    beast::ssl_stream<beast::tcp_stream> stream_;
    HttpServer::State& state_;
    beast::flat_buffer buffer_{8192};
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    Clock::time_point bodyDeadline_;
    Clock::time_point drainUntil_;
    std::vector<char> drainBuffer_;
    std::size_t drained_ = 0;
    std::uint64_t reserved_ = 0;  // of the bodies' budget, while this body is read and handled
};

}  // namespace

void HttpServer::State::Accept() {
    acceptor.async_accept(asio::make_strand(io),
                          [this](beast::error_code error, tcp::socket socket) {
                              if (error == asio::error::operation_aborted || !acceptor.is_open()) {
                                  return;
                              }
                              if (!error) {
                                  if (connections.fetch_add(1) < settings.maxConnections) {
                                      std::make_shared<Session>(std::move(socket), *this)->Start();
                                  } else {
                                      --connections;
                                  }
                              }
                              Accept();
                          });
}

std::string HttpRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (beast::iequals(key, name)) {
            return value;
        }
    }
    return {};
}

std::string PercentDecode(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

HttpServer::HttpServer(HttpServerSettings settings, BodyLimit limit, Handler handler, Logger logger)
    : state_(std::make_unique<State>()) {
    state_->settings = std::move(settings);
    state_->limit = std::move(limit);
    state_->handler = std::move(handler);
    state_->logger = std::move(logger);
}

HttpServer::~HttpServer() = default;

int HttpServer::Listen(int port, std::string& error) {
    beast::error_code failure;
    auto& tls = state_->tls;
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls.use_certificate_chain_file(state_->settings.certificateFile, failure);
    if (!failure) {
        tls.use_private_key_file(state_->settings.keyFile, ssl::context::pem, failure);
    }
    if (failure) {
        error = "the server certificate cannot be used: " + failure.message();
        return -1;
    }
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                 static_cast<unsigned short>(port));
    auto& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol(), failure);
    if (!failure) {
        acceptor.set_option(asio::socket_base::reuse_address(true), failure);
    }
    if (!failure) {
        acceptor.bind(endpoint, failure);
    }
    if (!failure) {
        acceptor.listen(asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failure.message();
        return -1;
    }
    return acceptor.local_endpoint().port();
}

void HttpServer::Run() {
    state_->signals.async_wait([this](beast::error_code error, int) {
        if (!error) {
            Stop();
        }
    });
    state_->Accept();
    std::vector<std::thread> helpers;
    for (int i = 1; i < state_->settings.threads; ++i) {
        helpers.emplace_back([this] { state_->io.run(); });
    }
    state_->io.run();
    for (auto& helper : helpers) {
        helper.join();
    }
}

void HttpServer::Stop() {
    state_->io.stop();
}

}  // namespace setup_server
