// The HTTPS client against the real setup web service (a Linux program, with a certificate
// authority of its own): statuses and client certificates.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "DiduzuVor/csd_curl_ssl_socket.h"
#include "DiduzuVor/curl_boost_category.h"
#include "tests/DiduzuVor/curl_outcome.h"
#include "tests/DiduzuVor/log_capture.h"
#include "tests/support/setup_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::LogCapture;
using testing_support::Outcome;
using testing_support::Send;
using testing_support::SetupServer;
using testing_support::TempSysroot;

class CsdCurlSSLSocketTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Started()) << server_.Output(); }

    TempSysroot root_;
    SetupServer server_{root_.Dir()};
};

TEST_F(CsdCurlSSLSocketTest, HttpStatusesComeBackAsSuccessfulTransfers) {
    // The stored configuration holds a CR LF pair and a raw high byte, so the first case shows
    // that these bytes reach the caller unchanged.
    server_.PutSetupConfig("_Acme", "setup", "<Installer version=\"2\">\r\n\xE9</Installer>");
    // Every path is a transfer that libcurl completes, so the 404 and 450 answers still give ok,
    // CURLE_OK in CurlBoostCategory, and the server's own status and body.
    const struct {
        const char* path;
        long status;
        const char* bodyStart;
    } cases[] = {
        {"/mkmi/eftpos_Acme/eftpos.aspx?app=setup", 200, "<Installer version=\"2\">\r\n\xE9<"},
        {"/mkmi/eftpos_Acme/eftpos.aspx?app=missing", 404, "No setup configuration"},
        {"/mkmi/eftpos/terminal.aspx?serial=none&key=1", 450, "No configuration is available"},
    };
    // One socket serves all three cases in turn.
    CsdCurlSSLSocket socket;
    socket.SetCAFile(server_.CaFile());
    for (const auto& c : cases) {
        const Outcome outcome = Send(socket, server_.Url(c.path));
        EXPECT_TRUE(outcome.ok) << c.path << " " << outcome.result.message();
        EXPECT_EQ(outcome.result.category(), CurlBoostCategory());
        EXPECT_EQ(outcome.result.message(), "CURLE_OK");
        EXPECT_EQ(outcome.status, c.status) << c.path;
        EXPECT_TRUE(outcome.response.starts_with(c.bodyStart)) << outcome.response;
    }
}

// Base64 of the DER form of the PEM certificate or key in a file.
std::string Base64Der(const std::string& pemFile, bool key) {
    // The file is closed by fclose when this pointer leaves scope, after the key or certificate
    // has been read from it.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pemFile.c_str(), "r"), &std::fclose);
    // The i2d_ calls below get a pointer to this null pointer, so OpenSSL allocates the DER buffer
    // itself; that buffer is freed with OPENSSL_free after encoding.
    unsigned char* der = nullptr;
    int length = 0;
    if (key) {
        std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
            PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        length = i2d_PrivateKey(pkey.get(), &der);
    } else {
        std::unique_ptr<X509, void (*)(X509*)> certificate(
            PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
        length = i2d_X509(certificate.get(), &der);
    }
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also
    // writes a closing NUL, hence the extra byte; a 100-byte DER gives 4 * 34 + 1 = 137.
    std::string text(4 * ((static_cast<std::size_t>(length) + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, length);
    OPENSSL_free(der);
    // The returned count leaves out the NUL, so after this the string holds only the Base64 text.
    text.resize(static_cast<std::size_t>(written));
    return text;
}

TEST_F(CsdCurlSSLSocketTest, ClientCertificateTextGoesThroughTheTlsContext) {
    // The CA's own certificate and ca-key.pem form the matching pair; server-key.pem belongs to a
    // different certificate and makes the mismatch case.
    const std::string certificate = Base64Der(server_.CaFile(), false);
    const std::string key = Base64Der(server_.StateDir() + "/ca-key.pem", true);
    const std::string otherKey = Base64Der(server_.StateDir() + "/server-key.pem", true);
    // Start of the error lines logged by the TLS context callback; the successful case checks that
    // no line starts this way.
    const std::string prefix = "Error CsdCurlSSLSocket::Impl::sslctx_function";
    const struct {
        const char* name;
        std::string certificate;
        std::string key;
        std::string line;  // empty: the transfer succeeds
    } cases[] = {
        // Failures first: a successful case leaves a connection that later cases could reuse.
        {"not a certificate", "bm90IGEgY2VydGlmaWNhdGU=", key,
         prefix + ". PEM_read_bio_X509 failed."},
        {"not a key", certificate, "bm90IGEga2V5", prefix + ". Failed to create key bio."},
        {"the key of another certificate", certificate, otherKey, prefix + " Use Key failed."},
        {"a matching pair", certificate, key, ""},
    };
    // Each case runs twice, with OpenSSL's error queue logged off and on, each time on a fresh
    // socket so no setting carries over.
    for (const auto& c : cases) {
        for (const bool logTlsErrors : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (logTlsErrors ? ", library errors logged" : ""));
            CsdCurlSSLSocket socket;
            socket.SetCAFile(server_.CaFile());
            socket.SetClientCertificateText(c.certificate, c.key);
            socket.SetLogTlsErrors(logTlsErrors);
            LogCapture log;
            const Outcome outcome = Send(socket, server_.Url("/"));
            if (c.line.empty()) {
                EXPECT_TRUE(outcome.ok) << outcome.result.message();
                EXPECT_FALSE(log.AnyContains(prefix));
                continue;
            }
            // Any rejected certificate or key text ends the transfer as CURLE_READ_ERROR, and the
            // logged line names the step that refused it.
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.result.message(), "CURLE_READ_ERROR");
            EXPECT_TRUE(log.Has(c.line));
            // OpenSSL's own error lines appear exactly when SetLogTlsErrors(true) was given, never
            // otherwise.
            EXPECT_EQ(log.HasStartingWith("OpenSSL Error. Lib="), logTlsErrors);
        }
    }
}

}  // namespace
