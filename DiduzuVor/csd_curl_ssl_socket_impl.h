// The HTTPS client's settings and how they become options of a libcurl easy handle.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

#include "DiduzuVor/background_worker.h"
#include "DiduzuVor/csd_curl_ssl_socket.h"
#include "DiduzuVor/curl_request.h"

struct CsdCurlSSLSocket::Impl {
    // Takes a reference to the process-wide worker, starting it first when there is none.
    Impl() : worker(BackgroundWorker::Instance()) {}

    // The libcurl time-out of a request: its own when it is 1 or more, else the total one.
    int TransferTimeoutMs(int requestTimeoutMs) const {
        return requestTimeoutMs >= 1 ? requestTimeoutMs : totalTimeoutMs;
    }

    // Sets the request's easy-handle options in their fixed order. Every failure is logged; a
    // failure of the client certificate, key or credential options ends the configuration,
    // and the request still runs without them.
    void Configure(CurlRequest& request, const std::string& url) const;

    // libcurl callbacks. The data pointer of each is the request.
    static std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* request);
    static int DebugLogger(CURL* easy, curl_infotype kind, char* data, std::size_t size,
                           void* request);
    // Installs the request's client certificate and key (base64 DER text) in the TLS context.
    static CURLcode sslctx_function(CURL* easy, void* sslContext, void* request);

    std::shared_ptr<BackgroundWorker> worker;
    int connectTimeoutMs = 8000;
    int totalTimeoutMs = 40000;
    std::string caFile;
    std::string clientCertificateText;
    std::string clientKeyText;
    std::string clientCertificateFile;
    std::string clientKeyFile;
    std::string keyPassphrase;
    std::string userName;
    std::string password;
    bool disableHostVerification = false;
    bool disablePeerVerification = false;
    bool logTlsErrors = false;
    bool verbose = true;
    int httpVersion = 0;
    std::size_t responseLimit = kDefaultResponseLimit;
};
