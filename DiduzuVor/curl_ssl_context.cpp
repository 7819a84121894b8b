// The TLS context callback: a client certificate and key from base64 DER text, through BIOs.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <string>

#include "DiduzuVor/csd_curl_ssl_socket_impl.h"
#include "DiduzuVor/logging/log_stream.h"

namespace {

struct BioChainDeleter {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using BioPtr = std::unique_ptr<BIO, BioChainDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

constexpr const char* kPrefix = "Error CsdCurlSSLSocket::Impl::sslctx_function";

// A base64 decoder over the text, which is one unbroken base64 line; empty after logging the
// step that failed.
BioPtr OpenBase64(const std::string& text, const char* memoryFailure) {
    BioPtr memory;
    if (text.size() <= static_cast<std::size_t>(INT_MAX)) {
        memory.reset(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    }
    if (!memory) {
        Kel::LogStream() << kPrefix << memoryFailure;
        return nullptr;
    }
    BioPtr filter(BIO_new(BIO_f_base64()));
    if (!filter) {
        Kel::LogStream() << kPrefix << ". Initialization of b64Filter failed";
        return nullptr;
    }
    BIO_set_flags(filter.get(), BIO_FLAGS_BASE64_NO_NL);
    // From here the filter's chain owns the memory BIO.
    BIO_push(filter.get(), memory.release());
    return filter;
}

bool InstallCertificate(SSL_CTX* context, const std::string& text) {
    BioPtr input = OpenBase64(text, ". BIO_new_mem_buf failed");
    if (!input) {
        return false;
    }
    X509Ptr certificate(d2i_X509_bio(input.get(), nullptr));
    if (!certificate) {
        Kel::LogStream() << kPrefix << ". PEM_read_bio_X509 failed.";
        return false;
    }
    // The context takes its own reference.
    if (SSL_CTX_use_certificate(context, certificate.get()) != 1) {
        Kel::LogStream() << kPrefix << ". Use certificate failed.";
        return false;
    }
    return true;
}

bool InstallKey(SSL_CTX* context, const std::string& text) {
    BioPtr input = OpenBase64(text, ". BIO_new_mem_buf failed.");
    if (!input) {
        return false;
    }
    // Reads an RSA private key in its own DER form (and any other key type OpenSSL knows).
    PkeyPtr key(d2i_PrivateKey_bio(input.get(), nullptr));
    if (!key) {
        Kel::LogStream() << kPrefix << ". Failed to create key bio.";
        return false;
    }
    if (SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
        Kel::LogStream() << kPrefix << " Use Key failed.";
        return false;
    }
    return true;
}

const char* OrUnknown(const char* text) {
    return text != nullptr ? text : "unknown";
}

// Empties the thread's TLS error queue, logging each entry when asked to.
void DrainTlsErrors(bool log) {
    const char* function = nullptr;
    while (const unsigned long error =
               ERR_get_error_all(nullptr, nullptr, &function, nullptr, nullptr)) {
        if (log) {
            Kel::LogStream() << "OpenSSL Error. Lib=" << OrUnknown(ERR_lib_error_string(error))
                             << " Func=" << OrUnknown(function)
                             << " Reason=" << OrUnknown(ERR_reason_error_string(error));
        }
    }
}

}  // namespace

CURLcode CsdCurlSSLSocket::Impl::sslctx_function(CURL* /*easy*/, void* sslContext, void* request) {
    const auto& transfer = *static_cast<const CurlRequest*>(request);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    if (InstallCertificate(context, transfer.clientCertificateText) &&
        InstallKey(context, transfer.clientKeyText)) {
        return CURLE_OK;
    }
    // Left in the queue, the entries would be blamed on the next TLS call of this thread.
    DrainTlsErrors(transfer.logTlsErrors);
    return CURLE_READ_ERROR;
}
