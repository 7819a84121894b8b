// The HTTPS client: settings, and SendSync, which queues a transfer and waits for it.
#include "DiduzuVor/csd_curl_ssl_socket.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "DiduzuVor/csd_curl_ssl_socket_impl.h"
#include "DiduzuVor/curl_boost_category.h"
#include "DiduzuVor/logging/log_stream.h"

namespace {

// How much longer than libcurl's own time-out a caller waits, so that libcurl normally gives
// up first and reports why.
constexpr std::int64_t kWaitMarginMs = 5000;

// Elapsed time as whole seconds, ".", and a tenths digit.
std::string SecondsAndTenths(std::chrono::steady_clock::duration elapsed) {
    // Truncates rather than rounds: 2,345,678,901 ns gives "2" and 23 % 10 = 3, so "2.3".
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return std::to_string(nanoseconds / 1'000'000'000) + "." +
           std::to_string(nanoseconds / 100'000'000 % 10);
}

// Plain words for the failures whose result code says too little.
std::string FailureDetail(const CsdCurlSSLSocket::CurlRequest& request) {
    // A passed size limit is checked first, since it is set in place of whatever libcurl reported.
    if (request.result == CURLE_FILESIZE_EXCEEDED) {
        return "the response is larger than the limit of " + std::to_string(request.responseLimit) +
               " bytes";
    }
    // Peer checks are off here, so http and https were both allowed and the refused scheme is some
    // other one.
    if (!request.refusedScheme.empty() && !request.httpsRedirectsOnly) {
        return "the server redirected the request to scheme \"" + request.refusedScheme +
               "\", which is not followed";
    }
    if (!request.refusedScheme.empty()) {
        return "the server redirected the request to scheme \"" + request.refusedScheme +
               "\"; only \"https\" redirects are followed while the server is checked";
    }
    // Empty for any other result, including success.
    return {};
}

}  // namespace

CsdCurlSSLSocket::CsdCurlSSLSocket() : impl_(std::make_unique<Impl>()) {}

CsdCurlSSLSocket::~CsdCurlSSLSocket() = default;

void CsdCurlSSLSocket::SetTimeouts(int connectMs, int totalMs) {
    impl_->connectTimeoutMs = connectMs;
    impl_->totalTimeoutMs = totalMs;
}

void CsdCurlSSLSocket::DisableHostVerification() {
    impl_->disableHostVerification = true;
}

void CsdCurlSSLSocket::SetCAFile(const std::string& path) {
    impl_->caFile = path;
}

void CsdCurlSSLSocket::DisablePeerVerification() {
    impl_->disablePeerVerification = true;
}

void CsdCurlSSLSocket::SetClientCertificateText(const std::string& certificateBase64,
                                                const std::string& keyBase64) {
    impl_->clientCertificateText = certificateBase64;
    impl_->clientKeyText = keyBase64;
}

void CsdCurlSSLSocket::SetClientCertificateFiles(const std::string& certificateFile,
                                                 const std::string& keyFile) {
    impl_->clientCertificateFile = certificateFile;
    impl_->clientKeyFile = keyFile;
}

void CsdCurlSSLSocket::SetKeyPassphrase(const std::string& passphrase) {
    impl_->keyPassphrase = passphrase;
}

void CsdCurlSSLSocket::SetCredentials(const std::string& userName, const std::string& password) {
    impl_->userName = userName;
    impl_->password = password;
}

void CsdCurlSSLSocket::SetLogTlsErrors(bool on) {
    impl_->logTlsErrors = on;
}

void CsdCurlSSLSocket::SetVerbose(bool on) {
    impl_->verbose = on;
}

void CsdCurlSSLSocket::SetHttpVersion(int version) {
    impl_->httpVersion = version;
}

// Each request copies the limit when SendSync starts it, so a change affects only later requests.
void CsdCurlSSLSocket::SetResponseLimit(std::size_t bytes) {
    impl_->responseLimit = bytes;
}

std::size_t CsdCurlSSLSocket::ResponseLimit() const {
    return impl_->responseLimit;
}

bool CsdCurlSSLSocket::SendSync(const std::string& url, const std::string& body, int timeoutMs,
                                const std::string& certificateFile, const std::string& keyFile,
                                std::string& response, boost::system::error_code& result,
                                const std::vector<std::string>& headerLines, int method) {
    // The status is received into a local and dropped.
    long httpStatus = 0;
    return SendSync(url, body, timeoutMs, certificateFile, keyFile, response, result, httpStatus,
                    headerLines, method);
}

bool CsdCurlSSLSocket::SendSync(const std::string& url, const std::string& body, int timeoutMs,
                                const std::string& certificateFile, const std::string& keyFile,
                                std::string& response, boost::system::error_code& result,
                                long& httpStatus, const std::vector<std::string>& headerLines,
                                int method, std::string* failureDetail, BodySink* sink) {
    // Cleared first so that every early return leaves it empty.
    if (failureDetail != nullptr) {
        failureDetail->clear();
    }
    auto request = std::make_unique<CurlRequest>();
    if (!request->easy) {
        Kel::LogStream() << "SendSync:  unable to create a cURL handle";
        // Nothing is queued; the failure is reported in the cURL category like any finished
        // transfer.
        result.assign(CURLE_FAILED_INIT, CurlBoostCategory());
        return false;
    }
    CURL* easy = request->easy.get();
    request->timeoutMs = timeoutMs;
    request->responseLimit = impl_->responseLimit;
    request->sink = sink;
    for (const std::string& line : headerLines) {
        // A line that cannot be added is skipped and the request still goes out.
        if (!request->AppendHeader(line)) {
            // The line itself is not logged: it may carry credentials.
            Kel::LogStream() << "SendSync:  unable to add a header line";
        }
    }
    // Configure runs later and sets the certificate and key again when the client has files of its
    // own, so those override these.
    if (!certificateFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSLCERT, certificateFile.c_str());
    }
    if (!keyFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSLKEY, keyFile.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (method == kMethodPostWithoutBody) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
    }

    // The worker marks the request done only under this mutex, and the predicate wait below also
    // covers a transfer that finishes before the wait begins.
    std::unique_lock lock(request->mutex);
    request->done = false;
    request->logTlsErrors = impl_->logTlsErrors;

    // The wait limit: with timeoutMs 10000 the wait is 15000 ms; with timeoutMs 0 and a total
    // time-out of 30000 it is 35000 ms.
    const std::int64_t waitLimitMs = impl_->TransferTimeoutMs(timeoutMs) + kWaitMarginMs;
    Kel::LogStream() << "SendSync:  will wait for a maximum of " << waitLimitMs << "-ms";
    const auto start = std::chrono::steady_clock::now();

    // Kept in the request because libcurl does not copy POSTFIELDS data, and the worker reads it
    // after the body has been queued.
    request->body = body;
    impl_->Configure(*request, url);
    // The header list belongs to the request and must outlive the transfer, which the request's
    // ownership ensures.
    if (curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers.get()) != CURLE_OK) {
        Kel::LogStream() << "SendSync:  unable to set the header lines";
    }
    if (!request->body.empty()) {
        // The size is given explicitly so that a body holding zero bytes is sent whole instead of
        // up to its first zero byte.
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request->body.size()));
    } else if (method == kMethodPostWithoutBody) {
        // Without a data pointer libcurl would read the empty body from standard input.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body.c_str());
    }
    // From here the worker thread may run the body writer on this request at any moment.
    impl_->worker->QueueAdd(easy);

    const bool done = request->doneSignal.wait_until(
        lock, start + std::chrono::milliseconds(waitLimitMs), [&request] { return request->done; });
    const std::string elapsed = SecondsAndTenths(std::chrono::steady_clock::now() - start);
    bool succeeded = false;
    if (done) {
        Kel::LogStream() << "SendSync:  finished normally in " << elapsed << "-seconds";
        // Moved, not copied: a large body must not be held twice.
        response = std::move(request->response);
        httpStatus = request->httpStatus;
        result.assign(request->result, CurlBoostCategory());
        // Only libcurl's result decides this: a response with status 404 or 500 still succeeds.
        succeeded = request->result == CURLE_OK;
        if (failureDetail != nullptr) {
            *failureDetail = FailureDetail(*request);
        }
    } else {
        Kel::LogStream() << "SendSync:  timed-out in " << elapsed
                         << "-seconds while waiting for cURL operation to finish...";
        result = boost::system::errc::make_error_code(boost::system::errc::timed_out);
        // The transfer may still be running on the worker: once this returns, the sink may be
        // gone, so the worker must not reach it again (it waits for a write under way).
        std::lock_guard sinkLock(request->sinkMutex);
        request->sink = nullptr;
    }
    // From here only the worker touches the request.
    lock.unlock();
    // Removal takes the transfer out of the multi handle, aborting it if it is still running.
    impl_->worker->QueueRemoval(std::move(request));
    return succeeded;
}
