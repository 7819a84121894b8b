// The HTTP request object against the real setup web service over verified HTTPS.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "net/http_connect.h"
#include "platform/base/paths.h"
#include "tests/DiduzuVor/log_capture.h"
#include "tests/DiduzuVor/loopback_listener.h"
#include "tests/support/setup_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::LogCapture;
using testing_support::ReadFile;
using testing_support::SetupServer;
using testing_support::TempSysroot;

// Runs each test against the setup service that SetupServer starts in a temporary system root;
// server_ is built from root_.Dir(), so root_ has to stay declared before it.
class HttpConnectServerTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test stops before any request if the server did not start (its output is shown) or
        // the deployment settings could not be written.
        ASSERT_TRUE(server_.Started()) << server_.Output();
        ASSERT_TRUE(server_.WriteDeploymentSettings());
    }

    // Downloads into a new file; the file's bytes, or nothing when the download failed.
    std::optional<std::string> Download(CHttpConnect& http, const std::string& url) {
        // Every call writes the same path, and the file is opened anew for each download, so one
        // download never reads bytes left by another.
        const std::string path = root_.Dir() + "/download.bin";
        platform::File file;
        EXPECT_TRUE(file.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways));
        const bool ok = http.DownloadToFile(url, file);
        // The file is closed before it is read back by path, so the read sees everything the
        // download wrote.
        file.Close();
        const std::string bytes = ReadFile(path);
        // A failed download must also leave the file empty, and only then is nothing returned; a
        // success returns the bytes even when there are none.
        if (!ok) {
            EXPECT_EQ(bytes, "");
            return std::nullopt;
        }
        return bytes;
    }

    TempSysroot root_;
    SetupServer server_{root_.Dir()};
};

TEST_F(HttpConnectServerTest, DownloadsTheSetupConfigurationByteForByte) {
    // The body puts every byte value 0 to 255 between a text head and tail, NUL, CR and LF
    // included, so any text conversion or truncation along the way changes what is compared.
    std::string bytes = "<Installer version=\"2\">\r\n";
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    bytes += "</Installer>";
    // The "_Acme" suffix matches the eftpos_Acme segment of the URL below, which is how this
    // configuration is the one served.
    server_.PutSetupConfig("_Acme", "setup", bytes);
    CHttpConnect http(true);
    EXPECT_EQ(Download(http, server_.Url("/mkmi/eftpos_Acme/eftpos.aspx?app=setup")), bytes)
        << http.LastErrorText();
}

TEST_F(HttpConnectServerTest, TerminalConfigurationNeedsAKnownTerminalAndItsKey) {
    // Terminal 1234567 is stored with a key and 7654321 without one: the keyed terminal is served
    // only for exactly its key, and the keyless one for any key.
    server_.PutTerminalConfig("1234567", "<ConfigFile version=\"2\"/>", "7777777777777777");
    server_.PutTerminalConfig("7654321", "<ConfigFile version=\"2\">open</ConfigFile>");
    const struct {
        const char* query;
        const char* body;  // nullptr: refused with 450
    } cases[] = {
        {"serial=1234567&key=7777777777777777", "<ConfigFile version=\"2\"/>"},
        {"serial=1234567&key=7777777777777778", nullptr},
        {"serial=1234567", nullptr},
        {"serial=7654321&key=anything", "<ConfigFile version=\"2\">open</ConfigFile>"},
        {"serial=9999999&key=7777777777777777", nullptr},
        {"serial=..%2F1234567&key=7777777777777777", nullptr},
        {"serial=%serialNo%&key=%accessKey%", nullptr},
    };
    for (const auto& c : cases) {
        // A new object for each case, so an error text from one case cannot be read in the next.
        CHttpConnect http(true);
        const auto bytes =
            Download(http, server_.Url(std::string("/mkmi/eftpos/terminal.aspx?") + c.query));
        if (c.body != nullptr) {
            EXPECT_EQ(bytes, c.body) << c.query << " " << http.LastErrorText();
        } else {
            // A refusal must give no bytes and also carry the status 450 in the error text.
            EXPECT_FALSE(bytes) << c.query;
            EXPECT_NE(http.LastErrorText().find("450"), std::string::npos) << http.LastErrorText();
        }
    }
}

TEST_F(HttpConnectServerTest, CompletionReportIsStoredAsSent) {
    // The value holds quotes, a backslash, "&", "%", a lone 0xE9 byte, CRLF and 12000 more
    // characters, so the stored report tests the form encoding end to end.
    const std::string lastError = "[10:00:00] Copy failed: \"C:\\x\" & 100% \xE9\r\n" +
                                  std::string(12000, 'L');  // longer than many servers take
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"reco", "S5"},
        {"success", "0"},
        {"action", "install"},
        {"productName", "Acme POS"},
        {"productVersion", "3.1"},
        {"setupVersion", "1.2.6.0"},
        {"computerName", "till-1"},
        {"lastError", lastError},
    };
    CHttpConnect http(true);
    ASSERT_TRUE(http.OpenRequest(server_.Url("/mkmi/eftpos/eftpos.aspx?app=complete"),
                                 CHttpConnect::kPost));
    std::string body;
    for (const auto& [name, value] : fields) {
        http.AddFormField(name, value);
        // Builds the expected raw body in the order the fields are added, pairs joined by "&" and
        // each name and value FormEncoded, for comparison with what the server stored.
        body += (body.empty() ? "" : "&") + request_body::FormEncode(name) + "=" +
                request_body::FormEncode(value);
    }
    ASSERT_TRUE(http.SendRequest()) << http.LastErrorText();

    const auto reports = server_.Reports();
    // Exactly one report may be stored; the raw body fixes the field order, while the map
    // comparison below checks the decoded values.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].body, body);
    // The URL has eftpos with no suffix, so the report's suffix is empty, unlike the _Acme upload
    // below.
    EXPECT_EQ(reports[0].suffix, "");
    const std::map<std::string, std::string> sent(fields.begin(), fields.end());
    EXPECT_EQ(reports[0].fields, sent);
    EXPECT_EQ(reports[0].fields.count("serialNo"), 0u);  // not sent, not made up
}

TEST_F(HttpConnectServerTest, DiagnosticUploadKeepsTheArchiveBytes) {
    // 150000 bytes drawn from an mt19937 seeded with 7 give the same binary archive on every run.
    std::string archive(150000, '\0');
    std::mt19937 random(7);
    for (char& byte : archive) {
        byte = static_cast<char>(random());
    }
    // The archive is written through the host path under drive C, but the upload names it as
    // C:\Windows\Temp\Marnock.zip, so the object has to map that Windows path onto the system
    // root.
    const std::string host = root_.DriveC() + "/Windows/Temp/Marnock.zip";
    std::ofstream(host, std::ios::binary) << archive;
    CHttpConnect http(true);
    ASSERT_TRUE(http.OpenRequest(server_.Url("/mkmi/eftpos_Acme/eftpos.aspx?app=failed"),
                                 CHttpConnect::kPost));
    http.AddFormField("setupVersion", "1.2.6.0");
    http.AddFormField("computerName", "till \"1\"");
    http.AddFileField("InstallInfo", "C:\\Windows\\Temp\\Marnock.zip", "application/octet-stream");
    ASSERT_TRUE(http.SendRequest()) << http.LastErrorText();

    const auto uploads = server_.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].suffix, "_Acme");
    // The upload's file name is the last component of the Windows path.
    EXPECT_EQ(uploads[0].fileName, "Marnock.zip");
    EXPECT_EQ(uploads[0].contentType, "application/octet-stream");
    ASSERT_TRUE(uploads[0].archive);
    // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch prints one short message instead of both
    // 150000-byte strings.
    EXPECT_TRUE(*uploads[0].archive == archive) << "archive bytes differ";
    EXPECT_EQ(uploads[0].fields, (std::map<std::string, std::string>{
                                     {"setupVersion", "1.2.6.0"}, {"computerName", "till \"1\""}}));
}

TEST_F(HttpConnectServerTest, TransportFailuresAreNamed) {
    const struct {
        std::string url;
        std::string text;
    } cases[] = {
        {"https://sec.localhost:" + std::to_string(testing_support::ClosedLoopbackPort()) + "/",
         "Unable to send the request. CURLE_COULDNT_CONNECT"},
        {"https://sec.localhost:99999/", "Unable to send the request. CURLE_URL_MALFORMAT"},
    };
    for (const auto& c : cases) {
        CHttpConnect http(true);
        EXPECT_FALSE(Download(http, c.url));
        EXPECT_EQ(http.LastErrorText(), c.text);
    }
}

TEST_F(HttpConnectServerTest, ServerIsVerifiedUnlessTheDeploymentIsALab) {
    const std::string otherCa = testing_support::MakeUnrelatedCa(root_.Dir() + "/other-state");
    // The server's CA file is given as its Windows form, so the object must accept a Windows path
    // that names a host file.
    const std::string serverCa = platform::ToWindowsPath(server_.CaFile());  // a Z:\ path
    server_.PutSetupConfig("", "setup", "<Installer version=\"2\"/>");
    const std::string refused = "Unable to send the request. CURLE_SSL_CACERT";
    const std::string missing = root_.Dir() + "/missing.pem";
    const std::string folder = root_.Dir();
    const std::string notPem = root_.Dir() + "/not-pem.pem";
    // Text that is not a PEM certificate, to test a CA file that exists but holds none.
    std::ofstream(notPem) << "MIIB this is no certificate\n";
    const std::string unusable = "Unable to send the request. Deployment setting CAFile \"";
    const struct {
        const char* name;
        std::string caFile;
        bool verifyServer;
        bool flag;         // the constructor's "host name verification off"
        const char* host;  // "other.localhost" is loopback but not in the certificate
        std::string error;
    } cases[] = {
        {"the deployment's CA", serverCa, true, true, "sec.localhost", ""},
        {"another CA", otherCa, true, true, "sec.localhost", refused},
        {"the system's store only", "", true, true, "sec.localhost", refused},
        // A CA file that cannot work is named before anything is sent.
        {"a CA file that is not there", missing, true, true, "sec.localhost",
         unusable + missing + "\" names a file that does not exist (No such file or directory)."},
        {"a folder for a CA file", folder, true, true, "sec.localhost",
         unusable + folder + "\" names something that is not a file."},
        {"a CA file without a certificate", notPem, true, true, "sec.localhost",
         unusable + notPem + "\" names a file that holds no PEM certificate."},
        {"a lab with a CA file that is not there", missing, false, true, "sec.localhost", ""},
        {"the flag leaves name checks on", serverCa, true, true, "other.localhost", refused},
        {"a lab", otherCa, false, true, "other.localhost", ""},
        {"a lab without the flag", serverCa, false, false, "other.localhost", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults, so settings from one case do not carry into the
        // next.
        DeploymentSettings settings = DefaultDeploymentSettings();
        settings.caFile = c.caFile;
        settings.verifyServer = c.verifyServer;
        // The capture is created before the object, so anything logged from its construction
        // onward is seen.
        LogCapture log;
        CHttpConnect http(c.flag, settings);
        const auto bytes =
            Download(http, "https://" + std::string(c.host) + ":" + std::to_string(server_.Port()) +
                               "/mkmi/eftpos/eftpos.aspx?app=setup");
        EXPECT_EQ(http.LastErrorText(), c.error);
        // Bytes come back exactly when no error is expected.
        EXPECT_EQ(bytes.has_value(), c.error.empty());
        // The certificate warning is expected whenever verification is off, and the host name
        // warning only when the flag is set as well.
        EXPECT_EQ(log.AnyContains("WARINING: Disabling certificate verification"), !c.verifyServer);
        EXPECT_EQ(log.AnyContains("WARINING: Disabling host name verifiation"),
                  !c.verifyServer && c.flag);
        // Whatever a CA file's fault, the log says it in plain words, even in a lab.
        EXPECT_EQ(log.AnyContains("Deployment setting CAFile"),
                  c.caFile == missing || c.caFile == folder || c.caFile == notPem);
    }
}

}  // namespace
