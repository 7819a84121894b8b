// Whole console runs of the real setup program against an HTTPS server that misbehaves on
// purpose: endless and oversized bodies, false lengths, redirects to plain HTTP and in circles.
// Each run must end in its own clear error, within a bounded amount of memory, with the system
// root as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/registry.h"
#include "tests/net/raw_http_server.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/snapshot.h"
#include "tests/support/temp_sysroot.h"

namespace {

using namespace testing_support;

const std::string kSetup = BuiltProgram("app/marnock-setup");
constexpr const char* kConfigPath = "/mkmi/eftpos/eftpos.aspx?app=setup";
constexpr std::size_t kMiB = 1024 * 1024;
// What a misbehaving answer may cost beyond a run that is answered 404 at once. A body taken
// without a limit costs the 256 MiB the server sends before it gives up, and more.
constexpr long kMemoryMarginKiB = 48 * 1024;

// A body that does not end: chunks of 64 KiB until the client goes, or 256 MiB have gone.
void SendEndlessChunks(RawConnection& connection) {
    const std::string block(64 * 1024, 'x');
    const std::string chunk = Hex(block.size()) + "\r\n" + block + "\r\n";
    if (!connection.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) {
        return;
    }
    for (int i = 0; i < 4096 && connection.Send(chunk); ++i) {
    }
}

class BoundedTransfer : public ::testing::Test {
protected:
    BoundedTransfer() {
        const std::string state = root.Dir() + "/tls";
        caFile = MakeUnrelatedCa(state);
        tls = {state + "/server.pem", state + "/server-key.pem"};
        std::filesystem::create_directories(root.Dir() + "/media");
        std::ofstream(root.Dir() + "/media/app.exe") << "the payment program";
    }

    // Points the deployment at the server over checked HTTPS.
    void UseServer(const RawHttpServer& server, std::uint32_t maxDownloadMiB = 0) {
        platform::RegKey key;
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                           "SOFTWARE\\Brenmoor\\Setup", key),
                  0u);
        key.SetString("Domain", "localhost:" + std::to_string(server.Port()));
        key.SetString("CAFile", caFile);
        key.SetDword("VerifyServer", 1);
        if (maxDownloadMiB != 0) {
            key.SetDword("MaxDownloadMB", maxDownloadMiB);
        }
    }

    struct Measured {
        ProgramResult run;
        long peakKiB = -1;
    };

    // A console run under GNU time, which reports the peak memory of the program alone: a
    // child forked from this test would count this process's memory as its own.
    Measured Run() {
        const std::string peakFile = root.Dir() + "/peak.txt";
        std::filesystem::remove(peakFile);
        Measured measured;
        measured.run = RunProgram("/usr/bin/time",
                                  {"-f", "%M", "-o", peakFile, kSetup, "/silent",
                                   "/log:" + root.Dir() + "/setup-log.txt"},
                                  {"MARNOCK_SYSROOT=" + root.Root()});
        const std::string peak = ReadFile(peakFile);
        // A program that ends with a non-zero status makes time write a line about it first.
        const std::size_t last = peak.find_last_of("0123456789");
        if (last != std::string::npos) {
            const std::size_t first = peak.find_last_not_of("0123456789", last);
            measured.peakKiB = std::stol(peak.substr(first == std::string::npos ? 0 : first + 1));
        }
        return measured;
    }
    std::string Log() { return ReadFile(root.Dir() + "/setup-log.txt"); }

    // The peak memory of a run whose configuration request is answered 404 at once.
    long BaselinePeakKiB() {
        RawHttpServer server(
            [](RawConnection& connection) {
                std::string head;
                if (connection.ReadHead(head)) {
                    connection.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                }
            },
            &tls);
        UseServer(server);
        const Measured measured = Run();
        EXPECT_EQ(measured.run.exitCode, 4) << measured.run.out;
        EXPECT_NE(Log().find("HTTP status 404"), std::string::npos) << Log();
        return measured.peakKiB;
    }

    TempSysroot root;
    std::string caFile;
    TlsFiles tls;
};

TEST_F(BoundedTransfer, MisbehavingConfigurationAnswersEndInTheirErrorWithinBoundedMemory) {
    const long baseline = BaselinePeakKiB();
    ASSERT_GT(baseline, 0);
    // Where a redirect to plain HTTP would land; it must hear nothing.
    RawHttpServer plain([](RawConnection& connection) {
        std::string head;
        if (connection.ReadHead(head)) {
            connection.Send(
                "HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n<Installer version=\"2\"/>");
        }
    });
    // A configuration over its size limit fails as the size check fails it, however its size
    // became known: no download message, the size range in the log.
    const std::string overLimit;
    const struct {
        const char* name;
        void (*answer)(RawConnection& connection, const std::string& plainUrl);
        std::string reason;  // in message 319 and the log; none when the body is too large
    } cases[] = {
        {"an endless chunked body",
         [](RawConnection& connection, const std::string&) { SendEndlessChunks(connection); },
         overLimit},
        {"one byte over the limit",
         [](RawConnection& connection, const std::string&) {
             connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 49154\r\n\r\n" +
                             std::string(49154, 'x'));
         },
         overLimit},
        {"one byte over the limit, no length",
         [](RawConnection& connection, const std::string&) {
             connection.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                             std::string(49154, 'x'));
         },
         overLimit},
        {"a huge length and a short body",
         [](RawConnection& connection, const std::string&) {
             connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nshort");
         },
         overLimit},
        {"a redirect to plain http",
         [](RawConnection& connection, const std::string& plainUrl) {
             connection.Send("HTTP/1.1 302 Found\r\nLocation: " + plainUrl +
                             "\r\nContent-Length: 0\r\n\r\n");
         },
         "CURLE_UNSUPPORTED_PROTOCOL: the server redirected the request to scheme \"http\"; only "
         "\"https\" redirects are followed while the server is checked."},
        {"a redirect loop",
         [](RawConnection& connection, const std::string&) {
             connection.Send(std::string("HTTP/1.1 302 Found\r\nLocation: ") + kConfigPath +
                             "\r\nContent-Length: 0\r\n\r\n");
         },
         "CURLE_TOO_MANY_REDIRECTS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plainUrl = plain.Url(kConfigPath);
        RawHttpServer server(
            [&c, &plainUrl](RawConnection& connection) {
                std::string head;
                while (connection.ReadHead(head)) {
                    c.answer(connection, plainUrl);
                }
            },
            &tls);
        UseServer(server);
        const auto before = Snapshot::Take(root);
        const auto [run, peakKiB] = Run();
        EXPECT_EQ(run.exitCode, 4) << run.out;
        const bool tooLarge = c.reason.empty();
        EXPECT_EQ(run.out.find("Setup was unable to download the setup configuration file from "
                               "the internet.") != std::string::npos,
                  !tooLarge)
            << run.out;
        EXPECT_EQ(Log().find("Config file is outside of the allowed file size range.") !=
                      std::string::npos,
                  tooLarge)
            << Log();
        if (tooLarge) {
            EXPECT_EQ(Log().find("CURLE_FILESIZE_EXCEEDED"), std::string::npos) << Log();
        } else {
            EXPECT_NE(run.out.find("Reason: Unable to send the request. " + c.reason),
                      std::string::npos)
                << run.out;
            EXPECT_NE(Log().find(c.reason), std::string::npos) << Log();
        }
        EXPECT_LE(peakKiB, baseline + kMemoryMarginKiB) << "baseline " << baseline << " KiB";
        EXPECT_EQ(plain.Accepted(), 0);
        const auto after = Snapshot::Take(root);
        EXPECT_TRUE(before == after) << before.Difference(after);
    }
}

TEST_F(BoundedTransfer, DownloadPastTheDeploymentLimitFailsAndRollsBack) {
    const long baseline = BaselinePeakKiB();
    ASSERT_GT(baseline, 0);
    const std::string config =
        "<Installer version=\"2\"><ProductName>Brenmoor EFTPOS</ProductName>"
        "<ProductKey>BrenmoorEftpos</ProductKey>"
        "<InstallDir>%ProgramFiles%\\BrenmoorEftpos</InstallDir><Init>"
        "<Action type=\"copyfile\"><SourcePath>" +
        root.Dir() +
        "/media/app.exe</SourcePath><DestPath>%InstallDir%\\app.exe</DestPath></Action>"
        "<Action type=\"downloadfile\"><SourceUri>https://sec.localhost:%Port%/big.bin"
        "</SourceUri><DestPath>%InstallDir%\\big.bin</DestPath></Action>"
        "</Init></Installer>";
    const struct {
        const char* name;
        bool endless;  // else one byte more than the limit, with its length announced
    } cases[] = {{"an endless chunked body", true}, {"one byte over the limit", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        RawHttpServer server(
            [&c, &config, &port](RawConnection& connection) {
                std::string head;
                while (connection.ReadHead(head)) {
                    const std::string path = RawConnection::PathOf(head);
                    if (path == kConfigPath) {
                        std::string body = config;
                        body.replace(body.find("%Port%"), 6, std::to_string(port));
                        connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body);
                    } else if (c.endless) {
                        SendEndlessChunks(connection);
                    } else {
                        connection.Send(
                            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kMiB + 1) +
                            "\r\n\r\n" + std::string(kMiB + 1, 'x'));
                    }
                }
            },
            &tls);
        port = server.Port();
        UseServer(server, 1);
        const auto before = Snapshot::Take(root);
        const auto [run, peakKiB] = Run();
        EXPECT_NE(run.exitCode, 0) << run.out;
        EXPECT_NE(run.out.find("Reason: Unable to send the request. CURLE_FILESIZE_EXCEEDED: the "
                               "response is larger than the limit of 1048576 bytes."),
                  std::string::npos)
            << run.out;
        EXPECT_NE(Log().find("Starting rollback..."), std::string::npos) << Log();
        EXPECT_EQ(run.out.find("installed"), std::string::npos) << run.out;
        EXPECT_LE(peakKiB, baseline + kMemoryMarginKiB) << "baseline " << baseline << " KiB";
        const auto after = Snapshot::Take(root);
        EXPECT_TRUE(before == after) << before.Difference(after);
    }
}

}  // namespace
