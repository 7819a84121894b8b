// The shared library's HTTPS client: blocking requests served by one process-wide libcurl worker.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

class CsdCurlSSLSocket {
public:
    struct Impl;
    struct CurlRequest;
    class BackgroundWorker;

    // Method values of SendSync: 2 posts even without a body; any other value leaves the method
    // to the body (a body posts, no body gets).
    static constexpr int kMethodPostWithoutBody = 2;
    // The response body a client takes unless its user chooses otherwise.
    static constexpr std::size_t kDefaultResponseLimit = std::size_t{512} * 1024 * 1024;

    // Where a response body goes as it arrives, in place of the response string, so that a
    // large download is never held in memory whole. Called on the client's worker thread while
    // the caller waits in SendSync; never again once SendSync has returned.
    class BodySink {
    public:
        virtual ~BodySink() = default;
        // Takes the next bytes of the body; false ends the transfer with CURLE_WRITE_ERROR.
        virtual bool Take(const char* data, std::size_t size) = 0;
    };

    // Starts the process-wide worker when there is none yet. Throws std::runtime_error when the
    // worker cannot start; a later construction tries again.
    CsdCurlSSLSocket();
    ~CsdCurlSSLSocket();
    CsdCurlSSLSocket(const CsdCurlSSLSocket&) = delete;
    CsdCurlSSLSocket& operator=(const CsdCurlSSLSocket&) = delete;

    void SetTimeouts(int connectMs, int totalMs);
    // Accepts a server certificate issued for another host name; logged on every request.
    void DisableHostVerification();

    // Server identity is checked against the system's trusted certificates unless a CA file is
    // named: then that file alone is trusted. Turning the check off is for a lab only and is
    // logged as a warning on every request.
    void SetCAFile(const std::string& path);
    void DisablePeerVerification();

    // Client certificate and key as base64 text of DER data (installed through the TLS context
    // callback); when both are set, the certificate and key files below are not used.
    void SetClientCertificateText(const std::string& certificateBase64,
                                  const std::string& keyBase64);
    void SetClientCertificateFiles(const std::string& certificateFile, const std::string& keyFile);
    void SetKeyPassphrase(const std::string& passphrase);
    void SetCredentials(const std::string& userName, const std::string& password);
    void SetLogTlsErrors(bool on);
    void SetVerbose(bool on);
    // libcurl's HTTP version option; applied when 0 to 3.
    void SetHttpVersion(int version);
    // The most bytes a response body may have. A longer body ends its transfer as soon as the
    // limit is passed (or at once, when its announced length passes it), with the result
    // CURLE_FILESIZE_EXCEEDED: a server cannot make a request use more memory than this.
    void SetResponseLimit(std::size_t bytes);
    std::size_t ResponseLimit() const;

    // Sends one request and waits for it: true only when the transfer finished within the wait
    // limit with libcurl result 0, whatever the HTTP status. The result is a "cURL" category code
    // when the transfer finished, else the generic "timed out" condition. The wait limit is the
    // libcurl time-out plus 5,000 ms, where the libcurl time-out is timeoutMs when it is 1 or
    // more, else the client's total time-out. The response body is moved out of the transfer,
    // never copied. When failureDetail is given, it receives plain words on a failure the
    // result code alone does not explain (a passed limit, a refused redirect), else "".
    // When a sink is given, a body answered with a status below 400 goes to it as it arrives
    // and the response stays empty; an error status's body is kept in the response as without
    // a sink, so that an error page never reaches the sink. The limit holds either way.
    bool SendSync(const std::string& url, const std::string& body, int timeoutMs,
                  const std::string& certificateFile, const std::string& keyFile,
                  std::string& response, boost::system::error_code& result, long& httpStatus,
                  const std::vector<std::string>& headerLines, int method,
                  std::string* failureDetail = nullptr, BodySink* sink = nullptr);
    bool SendSync(const std::string& url, const std::string& body, int timeoutMs,
                  const std::string& certificateFile, const std::string& keyFile,
                  std::string& response, boost::system::error_code& result,
                  const std::vector<std::string>& headerLines, int method);

private:
    std::unique_ptr<Impl> impl_;
};
