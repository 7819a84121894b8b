// The easy-handle options of one request, the body writer and the libcurl debug logger.
#include "DiduzuVor/csd_curl_ssl_socket_impl.h"
#include "DiduzuVor/url_secrets.h"

#include <new>

#include "DiduzuVor/logging/log_stream.h"

namespace {

// Redirects a request follows before it fails with CURLE_TOO_MANY_REDIRECTS. The libcurl we
// build on follows without end, so a server that redirects to itself would keep a request
// going, connection after connection, until the time-out.
constexpr long kMostRedirects = 30;

// libcurl's receive buffer. Its default of 16 KiB makes a large download a long series of small
// callbacks and worker passes; a larger one keeps up with a fast server on few passes.
constexpr long kReceiveBufferBytes = 512 * 1024;

// Sets one option; a failure is logged with the line of the call. (__builtin_LINE rather than
// std::source_location, which the clang of the fuzz build does not have with this library.)
template <typename T>
bool SetOption(CURL* easy, CURLoption option, T value, int line = __builtin_LINE()) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK) {
        Kel::LogStream() << "Curl failed: csdcurlsslsocket:" << line
                         << " Error: " << curl_easy_strerror(code);
        return false;
    }
    return true;
}

// Sets an option whose failure ends the configuration, with its own log line.
template <typename T>
bool SetRequiredOption(CURL* easy, CURLoption option, T value, const char* failure,
                       int line = __builtin_LINE()) {
    if (!SetOption(easy, option, value, line)) {
        Kel::LogStream() << failure;
        return false;
    }
    return true;
}

}  // namespace

using Impl = CsdCurlSSLSocket::Impl;

void Impl::Configure(CurlRequest& request, const std::string& url) const {
    CURL* easy = request.easy.get();
    SetOption(easy, CURLOPT_URL, url.c_str());
    SetOption(easy, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(easy, CURLOPT_MAXREDIRS, kMostRedirects);
    // A redirect to plain HTTP would hand the transfer to anyone on the way, after the server's
    // identity was checked; only a lab without checks may be sent to http.
    request.httpsRedirectsOnly = !disablePeerVerification;
    SetOption(easy, CURLOPT_REDIR_PROTOCOLS_STR,
              request.httpsRedirectsOnly ? "https" : "http,https");
    SetOption(easy, CURLOPT_WRITEFUNCTION, &Impl::WriteBody);
    SetOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(&request));
    SetOption(easy, CURLOPT_PRIVATE, static_cast<void*>(&request));
    SetOption(easy, CURLOPT_MAXCONNECTS, 64L);
    SetOption(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(TransferTimeoutMs(request.timeoutMs)));
    SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
    // A body announced longer than the limit is refused before a byte of it is taken; WriteBody
    // holds the limit for bodies of no announced length.
    SetOption(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.responseLimit));
    SetOption(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    if (verbose) {
        SetOption(easy, CURLOPT_VERBOSE, 1L);
    }
    SetOption(easy, CURLOPT_DEBUGFUNCTION, &Impl::DebugLogger);
    SetOption(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT));
    SetOption(easy, CURLOPT_NOSIGNAL, 1L);

    // Server identity: both checks are on unless turned off for this client, and each one that
    // is off says so on every request.
    if (disableHostVerification) {
        SetOption(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        Kel::LogStream() << "WARINING: Disabling host name verifiation on remote host.";
    } else {
        SetOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    if (httpVersion >= 0 && httpVersion <= 3) {
        SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(httpVersion));
    }
    if (!caFile.empty()) {
        // The named CA alone is trusted: the system's certificate folder would let any public
        // CA vouch for the maker's server too.
        SetOption(easy, CURLOPT_CAINFO, caFile.c_str());
        SetOption(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (disablePeerVerification) {
        SetOption(easy, CURLOPT_SSL_VERIFYPEER, 0L);
        Kel::LogStream() << "WARINING: Disabling certificate verification on remote host - to "
                            "enable please specify a root CA certificate";
    } else {
        SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    }

    if (!clientCertificateText.empty() && !clientKeyText.empty()) {
        request.clientCertificateText = clientCertificateText;
        request.clientKeyText = clientKeyText;
        if (!SetRequiredOption(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::sslctx_function,
                               "Error: couldn't set SSL context function") ||
            !SetRequiredOption(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&request),
                               "Error: couldn't set SSL context data")) {
            return;
        }
    } else {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, nullptr);
        if (!clientCertificateFile.empty() &&
            !SetRequiredOption(easy, CURLOPT_SSLCERT, clientCertificateFile.c_str(),
                               "Error: couldn't set SSL certificate file")) {
            return;
        }
        if (!clientKeyFile.empty() &&
            !SetRequiredOption(easy, CURLOPT_SSLKEY, clientKeyFile.c_str(),
                               "Error: couldn't set SSL certificate key file")) {
            return;
        }
    }
    if (!keyPassphrase.empty() &&
        !SetRequiredOption(easy, CURLOPT_KEYPASSWD, keyPassphrase.c_str(),
                           "Error: couldn't set SSL certificate key passphrase")) {
        return;
    }
    if (!userName.empty() && !SetRequiredOption(easy, CURLOPT_USERNAME, userName.c_str(),
                                                "Error: couldn't set SSL username")) {
        return;
    }
    if (!password.empty()) {
        SetRequiredOption(easy, CURLOPT_PASSWORD, password.c_str(),
                          "Error: couldn't set SSL password");
    }
}

std::size_t Impl::WriteBody(char* data, std::size_t size, std::size_t count, void* request) {
    auto& transfer = *static_cast<CurlRequest*>(request);
    const std::size_t bytes = size * count;
    // Invariant: no more than the limit is ever taken, so the room left cannot underflow.
    if (bytes > transfer.responseLimit - transfer.received) {
        transfer.overLimit = true;
        return 0;  // anything short of bytes ends the transfer
    }
    if (!transfer.bodyRouted) {
        // The status line and headers have all arrived before the first body bytes (libcurl
        // hands on no body of a redirect it follows), so the status is the final one.
        transfer.bodyRouted = true;
        long status = 0;
        std::lock_guard lock(transfer.sinkMutex);
        transfer.bodyToSink =
            transfer.sink != nullptr &&
            curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
            status < 400;
    }
    if (transfer.bodyToSink) {
        std::lock_guard lock(transfer.sinkMutex);
        // A caller that stopped waiting has taken its sink back: the transfer ends here.
        if (transfer.sink == nullptr || !transfer.sink->Take(data, bytes)) {
            return 0;
        }
        transfer.received += bytes;
        return bytes;
    }
    try {
        if (!transfer.reserved) {
            // Room for the whole body at once when its length is announced (and within the
            // limit, which libcurl has checked): growing by doubling would copy it over and over
            // and, at the last step, hold it three times over.
            transfer.reserved = true;
            curl_off_t length = -1;
            if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                                  &length) == CURLE_OK &&
                length > 0 && static_cast<std::size_t>(length) <= transfer.responseLimit) {
                transfer.response.reserve(static_cast<std::size_t>(length));
            }
        }
        transfer.response.append(data, bytes);
    } catch (const std::bad_alloc&) {
        // No exception may cross libcurl's C frames; the transfer fails as a write error.
        return 0;
    }
    transfer.received += bytes;
    return bytes;
}

int Impl::DebugLogger(CURL* /*easy*/, curl_infotype kind, char* data, std::size_t size,
                      void* /*request*/) {
    // Text and both header directions only: bodies may hold anything, of any size.
    if ((kind != CURLINFO_TEXT && kind != CURLINFO_HEADER_IN && kind != CURLINFO_HEADER_OUT) ||
        size == 0) {
        return 0;
    }
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') {
            continue;
        }
        text.push_back(data[i]);
    }
    const std::size_t last = text.find_last_not_of('\n');
    text.erase(last == std::string::npos ? 0 : last + 1);
    text.erase(0, text.find_first_not_of('\n'));
    // Request lines carry the terminal's access key in their address.
    Kel::LogStream() << "Curl [" << static_cast<int>(kind) << "] " << Kel::MaskUrlSecrets(text);
    return 0;
}
