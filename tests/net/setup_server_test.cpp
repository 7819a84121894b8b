// The setup web service itself: its content layout, what it accepts, its page and its state.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "net/http_connect.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::SetupServer;
using testing_support::TempSysroot;

// The path is resolved once, when the test binary starts, and is shared by the tests that run the
// program directly.
const std::string kProgram = BuiltProgram("tools/setup-server/setup-server");

// GETs a URL of the server; the body, or the request's error text after "error: ".
std::string Get(const std::string& url, const std::string& scratch) {
    CHttpConnect http(true);
    platform::File file;
    // kCreateAlways truncates any earlier get.bin, so each call reads back only its own download.
    file.Open(scratch + "/get.bin", platform::kAccessWrite, platform::Creation::kCreateAlways);
    // A failed download returns the request's error text. For an HTTP error status, that text is
    // the sentence the cases below compare with.
    if (!http.DownloadToFile(url, file)) {
        return "error: " + http.LastErrorText();
    }
    // The file is closed before it is read back, so the downloaded bytes are on disk.
    file.Close();
    return ReadFile(scratch + "/get.bin");
}

// POSTs fields, and a file part when a path is given; the request's error text, "" on success.
std::string Post(const std::string& url,
                 const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::string& filePath = {}) {
    CHttpConnect http(true);
    // Fields go into the form in the order given. A file, if any, is one more part, named
    // InstallInfo and typed application/zip.
    http.OpenRequest(url, CHttpConnect::kPost);
    for (const auto& [name, value] : fields) {
        http.AddFormField(name, value);
    }
    if (!filePath.empty()) {
        http.AddFileField("InstallInfo", filePath, "application/zip");
    }
    // Success is the empty string, so a test can compare the result directly with "" or with the
    // expected error.
    return http.SendRequest() ? "" : http.LastErrorText();
}

class SetupServerTest : public testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs. So every test of this fixture starts
    // with a running server whose deployment settings are written.
    void SetUp() override {
        ASSERT_TRUE(server_.Started()) << server_.Output();
        ASSERT_TRUE(server_.WriteDeploymentSettings());
    }

    // root_ is declared before server_ because members are initialised in declaration order, and
    // server_ is built from root_.Dir().
    TempSysroot root_;
    SetupServer server_{root_.Dir()};
};

TEST(SetupServerProgram, HelpDescribesTheLayoutAndBadOptionsAreRefused) {
    const auto help = RunProgram(kProgram, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* text :
         {"<content>/setup/<suffix>/<name>.xml", "\"default\"", "<content>/terminals/<serial>.xml",
          "<content>/terminals/<serial>.key", "status 450", "app=complete", "app=failed",
          "InstallInfo", "ca.pem", "listening on 127.0.0.1:<port>", "--port-file"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    // Each argument list must be refused with exit code 2 and the usage text on standard error.
    // The lists are: no arguments, --state with no value, --state with a folder and nothing else,
    // a port above 65535, a port that is not a number, and an unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {}, {"--state"}, {"--state", "/tmp/x"}, {"--port", "70000"}, {"--port", "x"}, {"--bogus"}};
    for (const auto& args : bad) {
        const auto run = RunProgram(kProgram, args);
        // The first argument names the failing case; the empty list prints nothing.
        EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(run.err.find("Usage: setup-server"), std::string::npos);
    }
}

TEST_F(SetupServerTest, SetupConfigurationsFollowTheContentLayout) {
    // An empty suffix maps to /mkmi/eftpos/ and "_Acme" to /mkmi/eftpos_Acme/. The name is what
    // app= must carry, so "My Shop" is requested as My%20Shop.
    server_.PutSetupConfig("", "setup", "default setup");
    server_.PutSetupConfig("_Acme", "setup", "acme setup");
    server_.PutSetupConfig("_Acme", "My Shop", "acme named");
    // Outside the configurations: a request must never reach it.
    std::ofstream(server_.ContentDir() + "/secret.xml") << "secret";
    // An unknown suffix or an unknown name gives 404. A name that climbs out with ../, a name
    // starting with a dot, a missing app, and a suffix of a lone dot each give 400, so secret.xml
    // is never served.
    const struct {
        const char* path;
        std::string answer;
    } cases[] = {
        {"/mkmi/eftpos/eftpos.aspx?app=setup", "default setup"},
        {"/mkmi/eftpos_Acme/eftpos.aspx?app=setup", "acme setup"},
        {"/mkmi/eftpos_Acme/eftpos.aspx?app=My%20Shop", "acme named"},
        {"/mkmi/eftpos_Other/eftpos.aspx?app=setup",
         "error: " + std::string("The server answered the request with HTTP status 404.")},
        {"/mkmi/eftpos/eftpos.aspx?app=namedsetup",
         "error: The server answered the request with HTTP status 404."},
        {"/mkmi/eftpos/eftpos.aspx?app=..%2F..%2Fsecret",
         "error: The server answered the request with HTTP status 400."},
        {"/mkmi/eftpos/eftpos.aspx?app=.hidden",
         "error: The server answered the request with HTTP status 400."},
        {"/mkmi/eftpos/eftpos.aspx",
         "error: The server answered the request with HTTP status 400."},
        {"/mkmi/eftpos./eftpos.aspx?app=setup",
         "error: The server answered the request with HTTP status 400."},
    };
    // Get turns an HTTP failure into "error: " plus the request's text, so one comparison covers
    // both content and status.
    for (const auto& c : cases) {
        EXPECT_EQ(Get(server_.Url(c.path), root_.Dir()), c.answer) << c.path;
    }
}

TEST_F(SetupServerTest, ReportsAndUploadsAreTakenOnlyInTheirOwnForm) {
    // The zip is written under the temporary sysroot's drive C, so the Windows-style path below
    // names this file when the upload is read.
    std::ofstream(root_.DriveC() + "/Windows/Temp/a.zip") << "zip";
    const std::string zip = "C:\\Windows\\Temp\\a.zip";
    // The URL's app decides the form. "complete" takes fields only, and "failed" takes fields plus
    // a file. Any mismatch gives 415 and any other app gives 400, even though every post carries
    // the field app=complete.
    const struct {
        const char* app;
        bool withFile;
        std::string error;
    } cases[] = {
        {"complete", false, ""},
        {"failed", true, ""},
        {"failed", false, "The server answered the request with HTTP status 415."},
        {"complete", true, "The server answered the request with HTTP status 415."},
        {"other", false, "The server answered the request with HTTP status 400."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Post(server_.Url(std::string("/mkmi/eftpos/eftpos.aspx?app=") + c.app),
                       {{"app", "complete"}, {"computerName", "till"}}, c.withFile ? zip : ""),
                  c.error)
            << c.app << (c.withFile ? " with a file" : "");
    }
    // Exactly one report and one upload are kept, so the three refused posts stored nothing.
    EXPECT_EQ(server_.Reports().size(), 1u);
    ASSERT_EQ(server_.Uploads().size(), 1u);
    EXPECT_EQ(server_.Uploads()[0].contentType, "application/zip");
}

TEST_F(SetupServerTest, OverviewPageEscapesWhatItShowsAndLinksEachArchive) {
    // The string is built with an explicit length of 6 because of its NUL byte; a plain literal
    // would stop at it. These six bytes are not a readable archive, and the page must say so.
    std::ofstream(root_.DriveC() + "/Windows/Temp/Marnock.zip", std::ios::binary)
        << std::string("PK\0\x01zip", 6);
    // The computer names carry markup and an ampersand that the page must show escaped and never
    // as live tags.
    ASSERT_EQ(Post(server_.Url("/mkmi/eftpos/eftpos.aspx?app=complete"),
                   {{"reco", "S0"}, {"computerName", "<script>alert(1)</script>"}}),
              "");
    ASSERT_EQ(Post(server_.Url("/mkmi/eftpos/eftpos.aspx?app=failed"), {{"computerName", "a&b"}},
                   "C:\\Windows\\Temp\\Marnock.zip"),
              "");
    const std::string page = server_.CurlGet("/").body;
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("a&amp;b"), std::string::npos);
    // Uploads are numbered from 1, and the link text is the uploaded file's base name. /uploads/2
    // gives 404 because only one upload was made.
    EXPECT_NE(page.find("<a href=\"/uploads/1/archive\">Marnock.zip</a>"), std::string::npos);
    // What an uploader sends is only read within its bounds; a damaged archive is said to be.
    EXPECT_NE(page.find("not a readable archive"), std::string::npos);
    // The archive is served back byte for byte, NUL included.
    EXPECT_EQ(server_.CurlGet("/uploads/1/archive").body, std::string("PK\0\x01zip", 6));
    EXPECT_EQ(server_.CurlGet("/uploads/2/archive").status, 404);
}

TEST_F(SetupServerTest, LogsEachRequestWithoutItsQuery) {
    // The key sits only in the query. Its absence from the output shows that each logged line
    // holds method, path and status with the query dropped.
    Get(server_.Url("/mkmi/eftpos/terminal.aspx?serial=1&key=SECRETKEY"), root_.Dir());
    Get(server_.Url("/mkmi/eftpos/eftpos.aspx?app=nothing"), root_.Dir());
    const std::string output = server_.Output();
    // The trailing newline is part of each search, so a line must end right after the port or the
    // status.
    EXPECT_NE(output.find("listening on 127.0.0.1:" + std::to_string(server_.Port()) + "\n"),
              std::string::npos);
    EXPECT_NE(output.find("GET /mkmi/eftpos/terminal.aspx 450\n"), std::string::npos) << output;
    EXPECT_NE(output.find("GET /mkmi/eftpos/eftpos.aspx 404\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("SECRETKEY"), std::string::npos);
}

// The report is posted, and the CA and server certificate are read, before the stop. The second
// server can then be compared with what the first left in the shared sysroot.
TEST_F(SetupServerTest, StopsOnSigtermAndKeepsItsStateForTheNextStart) {
    ASSERT_EQ(Post(server_.Url("/mkmi/eftpos/eftpos.aspx?app=complete"), {{"reco", "S1"}}), "");
    const std::string ca = ReadFile(server_.CaFile());
    const std::string serverCertificate = ReadFile(server_.StateDir() + "/server.pem");
    EXPECT_EQ(server_.Stop(), 0);
    EXPECT_NE(server_.Output().find("stopped\n"), std::string::npos);

    // A second server on the same root must start from the state as it was left: the same CA, the
    // same server certificate and the saved report.
    SetupServer again(root_.Dir());
    ASSERT_TRUE(again.Started()) << again.Output();
    EXPECT_EQ(ReadFile(again.CaFile()), ca);
    EXPECT_EQ(ReadFile(again.StateDir() + "/server.pem"), serverCertificate);
    // again is not the fixture's server, so its deployment settings are written here, as SetUp
    // does for server_.
    ASSERT_TRUE(again.WriteDeploymentSettings());
    ASSERT_EQ(again.Reports().size(), 1u);
    EXPECT_EQ(again.Reports()[0].fields.at("reco"), "S1");
    // The restarted server still serves configurations from the content layout.
    again.PutSetupConfig("", "setup", "still served");
    EXPECT_EQ(Get(again.Url("/mkmi/eftpos/eftpos.aspx?app=setup"), root_.Dir()), "still served");
}

TEST_F(SetupServerTest, OverviewPageShowsTheNewestFirstWithFailuresMarkedAndKeysMasked) {
    // TILL-OLD is posted first, with success 1. TILL-NEW comes second, with success 0, a serial,
    // an access key and a two-line error.
    ASSERT_EQ(Post(server_.Url("/mkmi/eftpos/eftpos.aspx?app=complete"),
                   {{"reco", "S0"}, {"success", "1"}, {"computerName", "TILL-OLD"}}),
              "");
    ASSERT_EQ(Post(server_.Url("/mkmi/eftpos/eftpos.aspx?app=complete"),
                   {{"reco", "S9"},
                    {"success", "0"},
                    {"computerName", "TILL-NEW"},
                    {"serialNo", "12345678"},
                    {"accessKey", "8F3A1C77D2"},
                    {"lastError", "[10:15:36] first line\r\n[10:15:37] second <line>"}}),
              "");
    const std::string page = server_.CurlGet("/").body;
    const auto newer = page.find("TILL-NEW");
    ASSERT_NE(newer, std::string::npos) << page;
    // The later report must appear above the earlier one.
    EXPECT_LT(newer, page.find("TILL-OLD"));
    // The search starts from newer, which ties the FAILED mark to the new report rather than to
    // anything above it.
    EXPECT_NE(page.find("<span class=\"failed\">FAILED</span>", newer), std::string::npos);
    // The access key never appears whole. It is shown as four asterisks and its last two
    // characters, so 8F3A1C77D2 becomes ****D2.
    EXPECT_EQ(page.find("8F3A1C77D2"), std::string::npos);
    EXPECT_NE(page.find("****D2"), std::string::npos);
    // The CR LF inside lastError becomes a plain newline inside a pre block, and the angle
    // brackets are escaped.
    EXPECT_NE(page.find("<pre>[10:15:36] first line\n[10:15:37] second &lt;line&gt;</pre>"),
              std::string::npos)
        << page;
    // The legend explains every code a report can carry.
    EXPECT_NE(page.find("<dt>S9</dt><dd>backing up or copying a file"), std::string::npos);
    // The first columns are the ones an engineer looks for.
    EXPECT_NE(page.find("<tr><th>PC</th><th>Product</th><th>Serial number</th><th>Result</th>"),
              std::string::npos);
}

}  // namespace
