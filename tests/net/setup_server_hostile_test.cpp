// The setup web service facing clients that misbehave, as a shop network may hold them: broken
// and oversized bodies, slow and idle connections, text meant to forge log lines or leak keys,
// and strangers asking for the operator's pages. Real clients over loopback: curl, Python's ssl
// and a headless browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::SetupServer;
using testing_support::TempSysroot;

// MARNOCK_TEST_SOURCE_DIR comes from the build. Client runs this script with python3.
const std::string kHostileClient = std::string(MARNOCK_TEST_SOURCE_DIR) + "/hostile_client.py";
const std::string kBoundary = "XyZ0boundary";

// Removes only trailing CR and LF, so multi-line client output keeps its inner line breaks.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Masks with 07777 to keep the setuid, setgid and sticky bits with the permissions. A path that
// cannot be stat'ed gives 0, so it fails any expected mode.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The server process's peak resident memory in kB, from /proc.
long PeakMemoryKb(pid_t pid) {
    // The status line reads "VmHWM:" then spaces, a number and "kB". std::stol skips the spaces
    // and stops at the unit, and -1 stands for a missing line.
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// As in the other fixture, root_ precedes server_, so each test starts its own service in a fresh
// directory and stops it before the directory goes.
class SetupServerHostileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Started()) << server_.Output(); }

    // Runs the hostile client with a mode and its arguments after the CA file and port.
    std::string Client(const std::string& mode, const std::vector<std::string>& args) {
        // The script takes the mode first, then the CA file and port it uses for TLS, then the
        // mode's own arguments.
        std::vector<std::string> all = {kHostileClient, mode, server_.CaFile(),
                                        std::to_string(server_.Port())};
        all.insert(all.end(), args.begin(), args.end());
        const auto run = RunProgram("/usr/bin/python3", all);
        // A failing client is recorded as a test failure, but its output is still returned, so the
        // calling test reports what it did get.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return Trimmed(run.out);
    }

    // Sends a request as the bytes given, head and body; the answer's status or "none".
    std::string SendRaw(const std::string& request, bool cut = false) {
        // The request goes through a file because it may hold NUL and other raw bytes. trunc
        // replaces the previous request.
        const std::string file = root_.Dir() + "/request.bin";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << request;
        return Client(cut ? "cut" : "send", {file});
    }

    // The announced Content-Length is separate from the body, so a request can claim more bytes
    // than it carries.
    static std::string Post(const std::string& app, const std::string& contentType,
                            const std::string& body, std::size_t announced) {
        return "POST /mkmi/eftpos/eftpos.aspx?app=" + app +
               " HTTP/1.1\r\nHost: sec.localhost\r\nContent-Type: " + contentType +
               "\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" + body;
    }
    static std::string Post(const std::string& app, const std::string& contentType,
                            const std::string& body) {
        // The honest form announces exactly the body's length.
        return Post(app, contentType, body, body.size());
    }

    // Waits (without a time limit of its own) until the server has printed the line.
    void AwaitOutput(const std::string& text, std::size_t count) {
        // Gives up after 3000 polls 10 ms apart, about 30 seconds of sleep, and records a failure
        // with the whole output.
        for (int i = 0; i < 3000; ++i) {
            std::size_t found = 0;
            const std::string output = server_.Output();
            // Counts every occurrence, searching again one byte past each match. More lines than
            // count also satisfy the wait.
            for (auto at = output.find(text); at != std::string::npos;
                 at = output.find(text, at + 1)) {
                ++found;
            }
            if (found >= count) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the server never printed " << count << " x " << text << server_.Output();
    }

    TempSysroot root_;
    SetupServer server_{root_.Dir()};
};

const std::string kMultipart = "multipart/form-data; boundary=" + kBoundary;
// The explicit length 20 covers the whole literal, so the trailing NUL and 0xFF bytes stay in the
// archive and test that it is handled as binary.
const std::string kArchive = std::string("PK\x03\x04 archive bytes\0\xFF", 20);

std::string FieldPart(const std::string& name, const std::string& value) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

// A part named InstallInfo that has a filename and a zip content type. The cases below show a
// plain field of that name is not accepted in its place.
std::string ArchivePart() {
    return "--" + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"InstallInfo\"; filename=\"Marnock.zip\"\r\n"
           "Content-Type: application/zip\r\n\r\n" +
           kArchive + "\r\n";
}

const std::string kClosing = "--" + kBoundary + "--\r\n";

// Each case removes or spoils one piece of an otherwise valid upload. Every one must be answered
// 400 and none may leave an upload behind.
TEST_F(SetupServerHostileTest, BrokenUploadsAreRefusedAndNothingIsStored) {
    const struct {
        const char* fault;
        std::string contentType;
        std::string body;
    } cases[] = {
        {"an empty body", kMultipart, ""},
        {"no boundary named", "multipart/form-data",
         FieldPart("computerName", "TILL") + ArchivePart() + kClosing},
        {"another boundary", "multipart/form-data; boundary=Other",
         FieldPart("computerName", "TILL") + ArchivePart() + kClosing},
        {"no closing boundary", kMultipart, FieldPart("computerName", "TILL") + ArchivePart()},
        {"an archive cut short", kMultipart,
         FieldPart("computerName", "TILL") + ArchivePart().substr(0, ArchivePart().size() - 8)},
        {"part headers that do not end", kMultipart,
         "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"InstallInfo\"\r\n"},
        {"a part without a field name", kMultipart,
         "--" + kBoundary +
             "\r\nContent-Disposition: form-data; filename=\"a.zip\"\r\n\r\nzip\r\n" + kClosing},
        {"a part that is not form data", kMultipart,
         "--" + kBoundary +
             "\r\nContent-Disposition: attachment; name=\"InstallInfo\"; "
             "filename=\"a.zip\"\r\n\r\nzip\r\n" +
             kClosing},
        {"no archive part", kMultipart, FieldPart("computerName", "TILL") + kClosing},
        {"the archive as a plain field", kMultipart,
         FieldPart("computerName", "TILL") + FieldPart("InstallInfo", kArchive) + kClosing},
        {"only a closing boundary", kMultipart, kClosing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SendRaw(Post("failed", c.contentType, c.body)), "400") << c.fault;
    }
    EXPECT_TRUE(server_.Uploads().empty());
    // The same fixture whole is taken, archive and fields as sent.
    ASSERT_EQ(SendRaw(Post(
                  "failed", kMultipart,
                  "preamble\r\n" + FieldPart("computerName", "TILL") + ArchivePart() + kClosing)),
              "200");
    // The preamble before the first boundary is skipped. The one stored upload holds the archive
    // byte for byte, the part's file name and the field.
    const auto uploads = server_.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].archive, kArchive);
    EXPECT_EQ(uploads[0].fileName, "Marnock.zip");
    EXPECT_EQ(uploads[0].fields.at("computerName"), "TILL");
}

// Every request stops before its declared end. The report announces 100 bytes but carries 35, the
// upload lacks its last 30 bytes, and the chunked report sends one 8-byte chunk without a closing
// zero chunk.
TEST_F(SetupServerHostileTest, BodiesCutShortAreNotStored) {
    const std::string upload = FieldPart("computerName", "TILL") + ArchivePart() + kClosing;
    const struct {
        const char* what;
        std::string request;
    } cases[] = {
        {"a report", Post("complete", "application/x-www-form-urlencoded",
                          "reco=S0&success=1&computerName=TILL", 100)},
        {"an upload",
         Post("failed", kMultipart, upload.substr(0, upload.size() - 30), upload.size())},
        {"a chunked report",
         "POST /mkmi/eftpos/eftpos.aspx?app=complete HTTP/1.1\r\nHost: sec.localhost\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"
         "8\r\nreco=S0&\r\n"},
    };
    for (const auto& c : cases) {
        // In cut mode the client stops sending and reports "closed" when no status came back, as
        // each case expects.
        EXPECT_EQ(SendRaw(c.request, true), "closed") << c.what;
    }
    // The stores are checked only after the server has logged a 400 for each of the three cases,
    // since the client may see the close before the server is done.
    AwaitOutput("POST /mkmi/eftpos/eftpos.aspx 400\n", std::size(cases));
    EXPECT_TRUE(server_.Reports().empty());
    EXPECT_TRUE(server_.Uploads().empty());
}

TEST_F(SetupServerHostileTest, OversizedBodiesAreRefusedBeforeTheyAreRead) {
    // Read from /proc, so this test needs Linux. A positive value shows the line was found.
    const long before = PeakMemoryKb(server_.Pid());
    ASSERT_GT(before, 0);
    const struct {
        const char* what;
        std::string request;
    } announced[] = {
        {"a report of 1 GiB",
         Post("complete", "application/x-www-form-urlencoded", std::string(1000, '0'), 1ull << 30)},
        {"an upload of 65 MiB", Post("failed", kMultipart, ArchivePart(), 65ull << 20)},
        {"a GET with a body",
         "GET /mkmi/eftpos/eftpos.aspx?app=setup HTTP/1.1\r\nHost: sec.localhost\r\n"
         "Content-Length: 10\r\n\r\n0123456789"},
    };
    for (const auto& c : announced) {
        EXPECT_EQ(SendRaw(c.request), "413") << c.what;
    }
    // 100 MB of zeros sent chunked as a report: refused once past the report's limit, and not
    // read on to the end.
    const std::string chunked =
        Client("chunked", {"/mkmi/eftpos/eftpos.aspx?app=complete", "100000000"});
    ASSERT_EQ(chunked.substr(0, 4), "413 ") << chunked;
    EXPECT_LT(std::stoll(chunked.substr(4)), 100000000) << chunked;
    const long after = PeakMemoryKb(server_.Pid());
    // Without a cap the body would have been kept whole, several times over.
    EXPECT_LT(after - before, 48 * 1024) << "peak " << before << " kB, then " << after << " kB";
    EXPECT_TRUE(server_.Reports().empty());
    EXPECT_TRUE(server_.Uploads().empty());
}

TEST_F(SetupServerHostileTest, AClientThatAsksBeforeSendingItsBodyIsToldToGoOn) {
    const std::string body = ArchivePart() + kClosing;
    // The body follows the head at once rather than after the interim answer, so the server must
    // handle the body arriving alongside the Expect header.
    const std::string request =
        "POST /mkmi/eftpos/eftpos.aspx?app=failed HTTP/1.1\r\nHost: sec.localhost\r\n"
        "Content-Type: " +
        kMultipart + "\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nExpect: 100-continue\r\n\r\n" + body;
    // The first status line the client reads is the interim one; the upload is then taken.
    EXPECT_EQ(SendRaw(request), "100");
    // The upload is checked only after its 200 is logged, because SendRaw returned at the interim
    // status.
    AwaitOutput("POST /mkmi/eftpos/eftpos.aspx 200\n", 1);
    EXPECT_EQ(server_.Uploads().size(), 1u);
}

TEST_F(SetupServerHostileTest, ManyLargeBodiesAtOnceAreRefusedWhileTheOthersAreRead) {
    // Four announced uploads of 64 MiB fill what the service reads at once; a fifth must wait
    // for another time rather than add its own.
    EXPECT_EQ(Client("crowd", {"4", std::to_string(64ull << 20)}), "503");
    AwaitOutput("POST /mkmi/eftpos/eftpos.aspx 503\n", 1);
    // Once those have gone, an upload is taken again.
    AwaitOutput("POST /mkmi/eftpos/eftpos.aspx 400\n", 4);
    // This upload has no computerName field and is still taken, while a missing archive part was
    // refused earlier.
    ASSERT_EQ(SendRaw(Post("failed", kMultipart, ArchivePart() + kClosing)), "200");
    EXPECT_EQ(server_.Uploads().size(), 1u);
}

TEST_F(SetupServerHostileTest, SlowClientsHoldUpNoOneAndAreClosed) {
    server_.PutSetupConfig("", "setup", "<setup/>");
    // 64 connections that send nothing and 4 that send a byte a second, then a normal request.
    std::istringstream result(Client("slow", {"64", "/mkmi/eftpos/eftpos.aspx?app=setup"}));
    std::string status;
    int openWhenAnswered = 0;
    int closedLater = 0;
    int slowOnes = 0;
    // If the output cannot be parsed, status stays empty and the counts stay 0, so the status
    // check fails.
    result >> status >> openWhenAnswered >> closedLater >> slowOnes;
    EXPECT_EQ(status, "200");
    // It was answered while the slow connections were still there, not after they went.
    EXPECT_GE(slowOnes, 64);
    EXPECT_EQ(openWhenAnswered, slowOnes);
    // And the server closed every one of them itself.
    EXPECT_EQ(closedLater, slowOnes);
}

TEST_F(SetupServerHostileTest, RequestTextCannotForgeALogLine) {
    // The path carries an encoded CR, LF, space, backslash and 0xFF byte. An empty credential
    // still gets the 404 for an unknown path.
    EXPECT_EQ(server_.CurlGet("/x%0d%0aFORGED%20line%5c%ff", "").status, 404);
    const std::string output = server_.Output();
    // On the output each control or non-ASCII byte becomes \x and two uppercase hex digits, a
    // backslash is doubled, and the space decodes to a plain space.
    EXPECT_NE(output.find("\nGET /x\\x0D\\x0AFORGED line\\\\\\xFF 404\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("\nFORGED"), std::string::npos) << output;
    // The log files are read only once the service has exited with status 0.
    ASSERT_EQ(server_.Stop(), 0);
    std::string logs;
    for (const auto& entry : std::filesystem::directory_iterator(server_.StateDir() + "/logs")) {
        logs += ReadFile(entry.path().string());
    }
    // Log lines end in CRLF, unlike the service's output, which ends them in LF.
    EXPECT_NE(logs.find("GET /x\\x0D\\x0AFORGED line\\\\\\xFF 404\r\n"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("\nFORGED"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("\rFORGED"), std::string::npos) << logs;
}

// An upload naming TILL-7 is stored first, so the refused answers below can be checked for leaking
// it.
TEST_F(SetupServerHostileTest, PageAndArchivesNeedTheOperator) {
    server_.PutSetupConfig("", "setup", "<setup/>");
    ASSERT_EQ(SendRaw(Post("failed", kMultipart,
                           FieldPart("computerName", "TILL-7") + ArchivePart() + kClosing)),
              "200");
    const std::string password = server_.OperatorPassword();
    ASSERT_GE(password.size(), 20u);
    const struct {
        const char* path;
        std::string credential;
        int status;
    } cases[] = {
        {"/", "", 401},
        {"/", "operator:wrong", 401},
        {"/", "admin:" + password, 401},
        {"/", "operator:" + password + "x", 401},
        {"/", "operator:" + password, 200},
        {"/uploads/1/archive", "", 401},
        {"/uploads/1/archive", "operator:" + password.substr(1), 401},
        {"/uploads/1/archive", "operator:" + password, 200},
        // The installer's own routes need none.
        {"/mkmi/eftpos/eftpos.aspx?app=setup", "", 200},
        {"/mkmi/eftpos/terminal.aspx?serial=1", "", 450},
    };
    for (const auto& c : cases) {
        const auto answer = server_.CurlGet(c.path, c.credential);
        EXPECT_EQ(answer.status, c.status) << c.path << " as " << c.credential;
        // Every 401 carries a Basic challenge and shows neither the stored computer name nor
        // archive bytes.
        if (c.status == 401) {
            EXPECT_EQ(answer.body.find("TILL-7"), std::string::npos);
            EXPECT_EQ(answer.body.find("archive bytes"), std::string::npos);
            EXPECT_NE(answer.headers.find("WWW-Authenticate: Basic"), std::string::npos);
        }
    }
    // CurlGet without a credential argument reaches the page, unlike the empty credential above.
    EXPECT_NE(server_.CurlGet("/").body.find("TILL-7"), std::string::npos);
    // The password is shown once, on the service's output, and never in its log files.
    EXPECT_NE(server_.Output().find(password), std::string::npos);
    ASSERT_EQ(server_.Stop(), 0);
    for (const auto& entry : std::filesystem::directory_iterator(server_.StateDir() + "/logs")) {
        // The service has stopped, so every log file is complete when it is searched for the
        // password.
        EXPECT_EQ(ReadFile(entry.path().string()).find(password), std::string::npos);
    }
}

TEST_F(SetupServerHostileTest, StateAndLogsAreTheOwnersOnly) {
    // The report carries an access key, so the state and logs hold something worth keeping
    // private.
    ASSERT_EQ(SendRaw(Post("complete", "application/x-www-form-urlencoded",
                           "reco=S0&accessKey=K9SECRET77")),
              "200");
    const std::string state = server_.StateDir();
    ASSERT_EQ(server_.Stop(), 0);
    const auto expectPrivate = [&state] {
        EXPECT_EQ(ModeOf(state), 0700u);
        EXPECT_EQ(ModeOf(state + "/logs"), 0700u);
        for (const auto& folder : {state, state + "/logs"}) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                // Only regular files need 0600. The check covers the state folder and the logs
                // folder, not deeper folders.
                if (entry.is_regular_file()) {
                    EXPECT_EQ(ModeOf(entry.path().string()), 0600u) << entry.path();
                }
            }
        }
    };
    expectPrivate();
    // The database must exist, so the loosened modes below test a real file.
    EXPECT_TRUE(std::filesystem::exists(state + "/setup-server.db"));
    // A state left open by an earlier version is closed again at the next start.
    ::chmod(state.c_str(), 0755);
    ::chmod((state + "/setup-server.db").c_str(), 0644);
    // A second service over the same root, started after server_ has stopped, must tighten the
    // modes back to 0700 and 0600.
    SetupServer again(root_.Dir());
    ASSERT_TRUE(again.Started()) << again.Output();
    ASSERT_EQ(again.Stop(), 0);
    expectPrivate();
}

TEST_F(SetupServerHostileTest, PageShowsValidTextAndNoKeyInLogTails) {
    // The computer name holds a stray 0xFF byte before a valid two-byte character. The error text
    // holds the access key inside a URL, a second key after "Access Code:", and the access key
    // once more on its own.
    const std::string body =
        "reco=S5&success=0&computerName=TILL%FF%C3%A9&accessKey=K9SECRET77&lastError=" +
        std::string(
            "url%3D%27https%3A%2F%2Fsec.localhost%2Fmkmi%2Feftpos%2Fterminal.aspx%3F"
            "serial%3D1%26key%3DK9SECRET77%27%0D%0AAccess+Code%3A+OTHERKEY55%0D%0A"
            "plain+K9SECRET77+again");
    ASSERT_EQ(SendRaw(Post("complete", "application/x-www-form-urlencoded", body)), "200");
    const std::string page = server_.CurlGet("/").body;
    // The stray byte appears as U+FFFD, the replacement character in UTF-8, and the valid
    // character that follows is kept. No raw 0xFF is left anywhere on the page.
    EXPECT_NE(page.find("TILL\xEF\xBF\xBD\xC3\xA9"), std::string::npos) << page;
    EXPECT_EQ(page.find('\xFF'), std::string::npos);
    EXPECT_EQ(page.find("K9SECRET77"), std::string::npos) << page;
    EXPECT_EQ(page.find("OTHERKEY55"), std::string::npos) << page;
    // Each key is masked to four asterisks and its last two characters. The ampersand and quote
    // around it are HTML-escaped.
    EXPECT_NE(page.find("serial=1&amp;key=****77&#39;"), std::string::npos) << page;
    EXPECT_NE(page.find("Access Code: ****55"), std::string::npos) << page;
    EXPECT_NE(page.find("plain ****77 again"), std::string::npos) << page;
}

TEST_F(SetupServerHostileTest, EveryNameOfTheCertificateVerifies) {
    // In names mode the client prints one "name verdict" pair for each name it tries against the
    // certificate.
    const std::string names = Client("names", {});
    EXPECT_EQ(names.find('*'), std::string::npos) << names;
    EXPECT_NE(names.find("sec.localhost ok"), std::string::npos) << names;
    std::istringstream lines(names);
    std::string name;
    std::string verdict;
    int checked = 0;
    while (lines >> name >> verdict) {
        // Only other.localhost must be refused. Checking at least three names keeps the loop from
        // passing on empty output.
        EXPECT_EQ(verdict, name == "other.localhost" ? "refused" : "ok") << name;
        ++checked;
    }
    EXPECT_GE(checked, 3);
    // curl, with the same CA file, reaches it by the installer's name.
    EXPECT_EQ(server_.CurlGet("/mkmi/eftpos/terminal.aspx?serial=1", "").status, 450);
}

TEST(SetupServerCertificate, AnEarlierCertificateWithAWildcardIsMadeAgain) {
    TempSysroot root;
    const std::string state = root.Dir() + "/setup-server/state";
    // Makes the state folder with its CA. The result is not checked, but the signing step below
    // fails without the CA files.
    RunProgram(testing_support::BuiltProgram("tools/setup-server/setup-server"),
               {"--state", state, "--init"});
    // The server certificate as an earlier version made it: a wildcard under "localhost".
    std::ofstream(state + "/names.cnf")
        << "subjectAltName=DNS:localhost,DNS:*.localhost,DNS:sec.localhost,IP:127.0.0.1\n";
    // A P-256 key and request for sec.localhost, signed below by the state's own CA with the
    // wildcard names from names.cnf.
    const auto request = RunProgram(
        "/usr/bin/openssl",
        {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         state + "/server-key.pem", "-subj", "/CN=sec.localhost", "-out", state + "/server.csr"});
    ASSERT_EQ(request.exitCode, 0) << request.err;
    const auto signing = RunProgram(
        "/usr/bin/openssl", {"x509", "-req", "-in", state + "/server.csr", "-CA", state + "/ca.pem",
                             "-CAkey", state + "/ca-key.pem", "-set_serial", "7", "-days", "30",
                             "-extfile", state + "/names.cnf", "-out", state + "/server.pem"});
    ASSERT_EQ(signing.exitCode, 0) << signing.err;
    const std::string earlier = ReadFile(state + "/server.pem");

    SetupServer server(root.Dir());
    ASSERT_TRUE(server.Started()) << server.Output();
    // At start the service must replace the certificate. The new one names no wildcard, still
    // names sec.localhost, and serves curl.
    EXPECT_NE(ReadFile(state + "/server.pem"), earlier);
    const auto text = RunProgram("/usr/bin/openssl", {"x509", "-in", state + "/server.pem",
                                                      "-noout", "-ext", "subjectAltName"});
    EXPECT_EQ(text.out.find('*'), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("DNS:sec.localhost"), std::string::npos) << text.out;
    EXPECT_EQ(server.CurlGet("/mkmi/eftpos/terminal.aspx?serial=1", "").status, 450);
}

TEST_F(SetupServerHostileTest, PageRendersInAHeadlessBrowser) {
    // The computer name is an encoded script element followed by a stray 0xFF byte. The error text
    // has two lines joined by CR LF.
    ASSERT_EQ(SendRaw(Post("complete", "application/x-www-form-urlencoded",
                           "reco=S9&success=0&computerName=%3Cscript%3Edocument.title%3D%27"
                           "owned%27%3C%2Fscript%3ETILL%FF&lastError=line+one%0D%0Aline+two")),
              "200");
    const std::string profile = root_.Dir() + "/browser";
    const auto run = RunProgram(
        "/usr/bin/chromium",
        {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-dev-shm-usage", "--no-first-run", "--user-data-dir=" + profile,
         // The browser has no place for a test CA; curl and Python check the certificate.
         "--ignore-certificate-errors", "--dump-dom",
         "https://operator:" + server_.OperatorPassword() + "@" + server_.Host() + "/"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string& dom = run.out;
    EXPECT_NE(dom.find("<title>Setup service</title>"), std::string::npos) << dom;
    // The title stays the service's own, so the stored script never ran.
    EXPECT_EQ(dom.find("owned</title>"), std::string::npos);
    // The stored text is the cell's text, not an element, and the bad byte a replacement.
    EXPECT_NE(dom.find("&lt;script&gt;document.title='owned'&lt;/script&gt;TILL\xEF\xBF\xBD"),
              std::string::npos)
        << dom;
    // The two lines of the error text stand in one pre element, separated by a newline.
    EXPECT_NE(dom.find("<pre>line one\nline two</pre>"), std::string::npos) << dom;
    // The report was sent with success=0 and is shown as FAILED.
    EXPECT_NE(dom.find("<span class=\"failed\">FAILED</span>"), std::string::npos);
}

}  // namespace
