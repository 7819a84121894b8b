// The download action against the real setup web service: the file installed byte for byte
// through its companion copy, the version test, failures with their messages, and rollback.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <string>

#include "actions/csd_copy_file.h"
#include "actions/csd_download_file.h"
#include "platform/files/file.h"
#include "platform/registry/registry.h"
#include "tests/DiduzuVor/loopback_listener.h"
#include "tests/actions/action_fixture.h"
#include "tests/net/raw_http_server.h"
#include "tests/support/pe_builder.h"
#include "tests/support/setup_server.h"

namespace {

using testing_support::ActionTest;
using testing_support::BuildPeWithVersion;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::SetupServer;

// The destination as a Windows path; Host maps it into the test's own root.
constexpr const char* kDest = "C:\\Program Files\\Brenmoor\\app.exe";

// Every byte value, line ends and zeros, over many of the transport's receive blocks.
std::string Payload() {
    std::string bytes;
    // 300 KiB in all. Multiplying by the odd 131 makes every run of 256 indices hit each low byte
    // once, and the XOR with i >> 9 is constant inside each 512-byte block, so that still holds
    // while the pattern shifts between blocks.
    for (int i = 0; i < 300 * 1024; ++i) {
        bytes += static_cast<char>((i * 131) ^ (i >> 9));
    }
    return bytes;
}

class DownloadActionTest : public ActionTest {
protected:
    void SetUp() override {
        // Without a running server every download would fail, so nothing else is set up; the
        // server's output explains why it did not start.
        ASSERT_TRUE(server.Started()) << server.Output();
        // Replaces the closed server the fixture starts with.
        ASSERT_TRUE(server.WriteDeploymentSettings());
        std::filesystem::create_directories(server.ContentDir() + "/files");
        std::filesystem::create_directories(root.DriveC() + "/Program Files/Brenmoor");
        // app.exe is served with the payload unless a test serves other bytes under that name.
        Serve("app.exe", payload);
    }

    void Serve(const std::string& name, const std::string& bytes) {
        // Files written here are fetched through FileUrl at /files/<name>.
        std::ofstream(server.ContentDir() + "/files/" + name, std::ios::binary) << bytes;
    }

    // A "downloadfile" element; the URI as given, or the server's file of that name.
    static std::string Download(const std::string& uri, const std::string& dest,
                                const std::string& extra = "") {
        // extra goes inside the element, after DestPath, for Version, Force or KeepBackup.
        return "<Action type=\"downloadfile\"><SourceUri>" + uri + "</SourceUri><DestPath>" + dest +
               "</DestPath>" + extra + "</Action>";
    }
    std::string FileUrl(const std::string& name) const { return server.Url("/files/" + name); }

    // How often the server answered a GET of the path with the status.
    int Served(const std::string& path, int status = 200) const {
        const std::string output = server.Output();
        // The server writes one line per request, method, path and status, so a whole-line match
        // counts only that status.
        const std::string line = "GET " + path + " " + std::to_string(status) + "\n";
        int count = 0;
        // Searching again from at + 1 finds each later occurrence once; a log with two such lines
        // gives 2.
        for (std::size_t at = output.find(line); at != std::string::npos;
             at = output.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    CsdDownloadFile& DownloadAction(std::size_t index) {
        // Downloads sit in earlyActions. at() throws on a bad index, and the reference cast throws
        // if that action is not a download.
        return dynamic_cast<CsdDownloadFile&>(*set.earlyActions.at(index));
    }

    // A download of the URI that fails after an earlier one succeeded, run through the engine:
    // what is wrong with its ending, or "" when it failed with message 360 and the reason,
    // reported 5, kept nothing of what arrived, and rolled back to the machine as it was.
    // Written without assertions, so that a child process of a death test can use it too.
    std::string FailedDownloadProblems(const std::string& uri, const std::string& reason) {
        std::string problems;
        // Collects each failed check as a line instead of asserting, so the result can be compared
        // with "".
        const auto expect = [&problems](bool holds, const std::string& what) {
            if (!holds) {
                problems += what + "\n";
            }
        };
        // Known old contents on both destinations make a missed rollback show up as changed bytes.
        Write(kDest, "old program");
        Write("C:\\Program Files\\Brenmoor\\first.dll", "old library");
        ui.boxes.clear();
        // Zeroes the code so the check for 5 sees only this run's report.
        engine->ReportFailure(0);
        const auto before = Shot();
        // The first file is small, so that it fits where the second does not.
        Serve("first.dll", "the new library");
        if (!Load(Download(FileUrl("first.dll"), "C:\\Program Files\\Brenmoor\\first.dll") +
                  Download(uri, "%ProgramFiles%\\Brenmoor\\app.exe"))) {
            return "the actions did not load";
        }
        // Read before the run, so the check below can tell whether the failed download's temporary
        // file is gone.
        const std::string target = DownloadAction(1).SourcePath();
        expect(!Run(), "the run succeeded");
        const std::string box = ui.boxes.empty() ? "" : ui.boxes[0].text;
        expect(ui.boxes.size() == 1 &&
                   box == "The file \"app.exe\" could not be downloaded.\n\nReason: " + reason,
               "message boxes: " + std::to_string(ui.boxes.size()) + ", the first: " + box);
        expect(engine->Completion().FailureCode() == 5,
               "failure code " + std::to_string(engine->Completion().FailureCode()));
        // Nothing of the body is left, not even until the set is cleared.
        expect(!Exists(target), "the temporary file " + target + " is left");
        expect(Read(kDest) == "old program", "the destination was changed");
        expect(Read("C:\\Program Files\\Brenmoor\\first.dll") == "old library",
               "the first download's destination was not rolled back");
        // Clearing the set commits, so the after-snapshot includes whatever commit leaves behind.
        Commit();
        const auto after = Shot();
        expect(before == after, "the machine differs: " + before.Difference(after));
        return problems;
    }

    // Sets the deployment's download limit in whole MiB.
    void LimitDownloads(std::uint32_t mebibytes) {
        platform::RegKey key;
        // Status 0 from Create and SetDword means success; the value is in whole MiB, so 1 gives
        // 1048576 bytes.
        ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                           "SOFTWARE\\Brenmoor\\Setup", key),
                  0u);
        ASSERT_EQ(key.SetDword("MaxDownloadMB", mebibytes), 0u);
    }

    // Built once per test, before server and tls in member order; server needs root, a base member
    // made earlier.
    const std::string payload = Payload();
    SetupServer server{root.Dir()};
    // The setup service's own certificate, which the deployment settings trust.
    const testing_support::TlsFiles tls{server.StateDir() + "/server.pem",
                                        server.StateDir() + "/server-key.pem"};
};

TEST_F(DownloadActionTest, InstallsTheFileExactlyAndRollbackRestoresWhatWasThere) {
    const struct {
        const char* name;
        const char* before;  // the destination's bytes before; nullptr: no such file
    } cases[] = {{"over an installed file", "old program"}, {"to a new file", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the destination so the new-file case starts without one.
        std::filesystem::remove(Host(kDest));
        if (c.before != nullptr) {
            Write(kDest, c.before);
        }
        const auto before = Shot();
        ASSERT_TRUE(Load(Download(FileUrl("app.exe"), "%ProgramFiles%\\Brenmoor\\app.exe")));
        ASSERT_TRUE(Run()) << (ui.boxes.empty() ? "" : ui.boxes[0].text);
        const std::string installed = Read(kDest);
        EXPECT_EQ(installed.size(), payload.size());
        EXPECT_TRUE(installed == payload) << "installed bytes differ";
        // A backup beside the destination exists only when there was something to replace.
        EXPECT_EQ(Exists(std::string(kDest) + ".backup"), c.before != nullptr);
        // Undoes every action, last first, then commits, so the snapshot compares the rolled-back
        // machine.
        RollbackAll();
        Commit();
        const auto after = Shot();
        EXPECT_TRUE(before == after) << before.Difference(after);

        // Run again and commit: the download stays, and nothing else is left behind.
        ASSERT_TRUE(Load(Download(FileUrl("app.exe"), "%ProgramFiles%\\Brenmoor\\app.exe")));
        // Captured before the run, because after the commit only the path is left to check.
        const std::string target = Host(DownloadAction(0).SourcePath());
        ASSERT_TRUE(Run());
        Commit();
        EXPECT_TRUE(Read(kDest) == payload);
        EXPECT_FALSE(Exists(std::string(kDest) + ".backup"));
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_TRUE(ui.boxes.empty());
    }
    // Two cases, each downloading twice.
    EXPECT_EQ(Served("/files/app.exe"), 4);
}

TEST_F(DownloadActionTest, LaterFailureRollsTheDownloadedFileBack) {
    Write(kDest, "old program");
    const auto before = Shot();
    // The copy of a missing source fails after the download succeeded, reporting 9, and the run
    // undoes the download.
    ASSERT_TRUE(Load(Download(FileUrl("app.exe"), kDest) +
                     "<Action type=\"copyfile\"><SourcePath>C:\\Nowhere\\x.dll</SourcePath>"
                     "<DestPath>C:\\Program Files\\Brenmoor\\x.dll</DestPath></Action>"));
    EXPECT_FALSE(Run());
    EXPECT_EQ(engine->Completion().FailureCode(), 9);
    EXPECT_EQ(Read(kDest), "old program");
    Commit();
    const auto after = Shot();
    EXPECT_TRUE(before == after) << before.Difference(after);
    EXPECT_EQ(Served("/files/app.exe"), 1);
}

TEST_F(DownloadActionTest, DestinationNewEnoughIsNeitherDownloadedNorTouched) {
    const std::string installed = BuildPeWithVersion(2, 0, 0, 0);
    const struct {
        const char* extra;
        bool replaced;
    } cases[] = {
        {"<Version>1.5</Version>", false},
        {"<Version>2.0.0.0</Version>", false},
        {"<Version>2.0.0.1</Version>", true},
        {"<Version>1.5</Version><Force>1</Force>", true},
        {"", true},
    };
    // A running total, since the server's output keeps every earlier case's requests.
    int downloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        Write(kDest, installed);
        const auto before = Shot();
        ASSERT_TRUE(Load(Download(FileUrl("app.exe"), kDest, c.extra)));
        ASSERT_TRUE(Run());
        downloads += c.replaced ? 1 : 0;
        EXPECT_EQ(Served("/files/app.exe"), downloads);
        EXPECT_EQ(Read(kDest) == payload, c.replaced);
        // actions[0] is the download's companion copy; it is marked skipped when nothing was
        // replaced.
        EXPECT_EQ(set.actions.at(0)->IsSkipped(), !c.replaced);
        RollbackAll();
        Commit();
        // Untouched, and rolled back to the same: either way the machine is as it was.
        const auto after = Shot();
        EXPECT_TRUE(before == after) << before.Difference(after);
    }
}

TEST_F(DownloadActionTest, FailedDownloadShows360ReportsFiveAndRollsBack) {
    Write(kDest, "old program");
    Write("C:\\Program Files\\Brenmoor\\first.dll", "old library");
    // Keeps the server's host up to and including the last ':' and puts a port with no listener
    // after it, so the connection itself fails.
    const std::string closed = "https://" + server.Host().substr(0, server.Host().rfind(':') + 1) +
                               std::to_string(testing_support::ClosedLoopbackPort()) +
                               "/files/app.exe";
    const struct {
        const char* name;
        std::string uri;
        std::string reason;
    } cases[] = {
        {"a file the server lacks", FileUrl("missing.exe"),
         "The server answered the request with HTTP status 404."},
        {"a terminal the server does not know",
         server.Url("/mkmi/eftpos/terminal.aspx?serial=none&key=none"),
         "The server answered the request with HTTP status 450."},
        {"no server on the port", closed, "Unable to send the request. CURLE_COULDNT_CONNECT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        engine->ReportFailure(0);
        const auto before = Shot();
        // A download that succeeds first: downloads all run before any file is replaced.
        ASSERT_TRUE(Load(Download(FileUrl("app.exe"), "C:\\Program Files\\Brenmoor\\first.dll") +
                         Download(c.uri, "%ProgramFiles%\\Brenmoor\\app.exe")));
        EXPECT_FALSE(Run());
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text,
                  "The file \"app.exe\" could not be downloaded.\n\nReason: " + c.reason);
        // The failure box uses the error icon, and its text embeds the transport's reason.
        EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconError));
        EXPECT_EQ(engine->Completion().FailureCode(), 5);
        EXPECT_EQ(Read(kDest), "old program");
        EXPECT_EQ(Read("C:\\Program Files\\Brenmoor\\first.dll"), "old library");
        Commit();
        const auto after = Shot();
        EXPECT_TRUE(before == after) << before.Difference(after);
    }
}

TEST_F(DownloadActionTest, BodyThatFailsOnItsWayLeavesNoTemporaryFileAndRollsBack) {
    // 1 MiB, the 1048576 bytes the second case's reason names.
    LimitDownloads(1);
    constexpr std::size_t kMiB = 1024 * 1024;
    const struct {
        const char* name;
        void (*answer)(RawConnection& connection, const std::string& body);
        const char* reason;
    } cases[] = {
        {"a body cut off halfway",
         [](RawConnection& connection, const std::string& body) {
             // Announces the full length but sends half, then ends the answer, so the transfer
             // ends short of the length.
             connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body.substr(0, body.size() / 2));
         },
         "Unable to send the request. CURLE_PARTIAL_FILE"},
        {"a body over the limit without a length",
         [](RawConnection& connection, const std::string& body) {
             // The limit passes well after the first bytes have been written to the file.
             if (connection.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) {
                 // Repeats the 307200-byte payload while at most 1048576 bytes are sent: four
                 // sends, 1228800 bytes, past the limit.
                 for (std::size_t sent = 0; sent <= kMiB && connection.Send(body);
                      sent += body.size()) {
                 }
             }
         },
         "Unable to send the request. CURLE_FILESIZE_EXCEEDED: the response is larger than the "
         "limit of 1048576 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer raw(
            [&c, this](RawConnection& connection) {
                std::string head;
                if (connection.ReadHead(head)) {
                    c.answer(connection, payload);
                }
            },
            &tls);
        // Port 0 means the raw server did not start.
        ASSERT_NE(raw.Port(), 0);
        EXPECT_EQ(FailedDownloadProblems(raw.Url("/files/app.exe"), c.reason), "");
        // Exactly one connection: the failed transfer makes no second request.
        EXPECT_EQ(raw.Accepted(), 1);
    }
}

// Runs in a child process with a private mount namespace: the temporary folder is a tmpfs too
// small for the file, so its writes fail half way through the body.
void DownloadOntoFullDisk(const std::string& temp, const std::function<std::string()>& run) {
    // A new mount namespace, made recursively private so nothing mounted here reaches the host,
    // then a 128 KiB tmpfs over the temporary folder, smaller than the 300 KiB payload.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=128k,mode=0700") != 0) {
        std::cerr << "SKIPPED: no private tmpfs" << std::endl;
        // _Exit ends the child without running destructors or exit handlers.
        std::_Exit(2);
    }
    // Runs after the mount, so the temporary files the load creates land on the small tmpfs.
    const std::string problems = run();
    if (!problems.empty()) {
        std::cerr << "FAILED: " << problems << std::endl;
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST_F(DownloadActionTest, FullDiskFailsTheDownloadLeavesNoTemporaryFileAndRollsBack) {
    // unshare and mount need root here.
    if (geteuid() != 0) {
        GTEST_SKIP() << "a private tmpfs needs root";
    }
    // A fresh process for the child: a forked one would lack the transport's worker thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Temporary targets are made in C:\Windows\Temp, so the tmpfs goes over that folder under
    // drive C.
    EXPECT_EXIT(DownloadOntoFullDisk(root.DriveC() + "/Windows/Temp",
                                     [this] {
                                         return FailedDownloadProblems(
                                             FileUrl("app.exe"), "Error writing to target file.");
                                     }),
                ::testing::ExitedWithCode(0), "");
}

// Each download creates an empty temporary file with a distinct name when it loads. After the run
// the first holds the payload, and clearing the set removes both.
TEST_F(DownloadActionTest, TemporaryTargetLivesFromLoadUntilTheSetIsCleared) {
    ASSERT_TRUE(Load(Download(FileUrl("app.exe"), kDest) +
                     Download(FileUrl("app.exe"), "C:\\Program Files\\Brenmoor\\two.exe")));
    const std::string first = DownloadAction(0).SourcePath();
    const std::string second = DownloadAction(1).SourcePath();
    for (const std::string& target : {first, second}) {
        EXPECT_TRUE(std::regex_match(
            target, std::regex(R"(C:\\Windows\\Temp\\MK_[0-9A-F]+\.tmp)", std::regex::icase)))
            << target;
        EXPECT_TRUE(Exists(target)) << target;
        EXPECT_EQ(Read(target), "");
    }
    EXPECT_NE(first, second);
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Read(first) == payload);
    Commit();
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(second));
}

TEST_F(DownloadActionTest, ElementYieldsTheDownloadEarlyAndItsCopyInDocumentOrder) {
    // Download elements go to earlyActions. Each one's companion copy takes its place in actions,
    // among the elements in the order written.
    ASSERT_TRUE(
        Load("<Action type=\"copyfile\"><SourcePath>C:\\a</SourcePath><DestPath>C:\\b</DestPath>"
             "</Action>" +
             Download(FileUrl("one.exe"), "%ProgramFiles%\\Brenmoor\\one.exe",
                      "<KeepBackup>1</KeepBackup>") +
             "<Action type=\"deletefile\"><LocalPath>C:\\c</LocalPath></Action>" +
             Download(FileUrl("two.exe"), "C:\\two.exe")));
    // Two downloads early; the first copy, two companions and the delete file in actions.
    ASSERT_EQ(set.earlyActions.size(), 2u);
    ASSERT_EQ(set.actions.size(), 4u);
    const struct {
        std::size_t download;   // in earlyActions
        std::size_t companion;  // in actions
        const char* dest;
        const char* downloadText;
        const char* copyText;
    } cases[] = {
        {0, 1, "C:\\Program Files\\Brenmoor\\one.exe", "Downloading file \"one.exe\"...",
         "Copying \"one.exe\" to \"C:\\Program Files\\Brenmoor\"..."},
        {1, 3, "C:\\two.exe", "Downloading file \"two.exe\"...",
         "Copying \"two.exe\" to \"C:\"..."},
    };
    for (const auto& c : cases) {
        CsdDownloadFile& download = DownloadAction(c.download);
        const auto* copy = dynamic_cast<const CsdCopyFile*>(set.actions[c.companion].get());
        ASSERT_NE(copy, nullptr) << c.dest;
        // The companion copies from the download's temporary file.
        EXPECT_EQ(copy->SourcePathValue(), download.SourcePath());
        EXPECT_EQ(copy->DestPath(), c.dest);
        EXPECT_EQ(download.ProgressText(), c.downloadText);
        EXPECT_EQ(copy->ProgressText(), c.copyText);
        EXPECT_TRUE(download.IncludeInReinstall());
    }
    EXPECT_EQ(dynamic_cast<CsdCopyFile*>(set.actions[0].get())->SourcePathValue(), "C:\\a");
    // Index 2 is the delete file, not a download.
    EXPECT_EQ(dynamic_cast<CsdDownloadFile*>(set.actions[2].get()), nullptr);
}

// A missing source fails in the download, a missing destination in its companion copy, whose log
// line names CopyFile. Either way the load fails with code 1, leaving an empty set and no
// temporary file.
TEST_F(DownloadActionTest, LoadRefusesAMissingSourceOrDestinationAndLeavesNoTarget) {
    const struct {
        std::string element;
        const char* line;
    } cases[] = {
        {Download("", kDest), "DownloadFile: SourceUri empty/missing."},
        {"<Action type=\"downloadfile\"><SourceUri>" + FileUrl("app.exe") + "</SourceUri></Action>",
         "CopyFile: DestPath empty/missing."},
    };
    for (const auto& c : cases) {
        engine->ReportFailure(0);
        EXPECT_FALSE(Load(c.element));
        EXPECT_TRUE(Logged(c.line)) << c.line;
        EXPECT_EQ(engine->Completion().FailureCode(), 1);
        EXPECT_TRUE(set.Empty());
        EXPECT_TRUE(std::filesystem::is_empty(root.DriveC() + "/Windows/Temp")) << c.line;
    }
}

// The target is opened for writing before any request, so neither failure reaches the server; each
// reports 1 and leaves the destination as it was.
TEST_F(DownloadActionTest, TargetThatCannotBeWrittenShows361AndReportsOne) {
    Write(kDest, "old program");
    const struct {
        const char* name;
        bool holdOpen;  // else the temporary folder is gone
        const char* reason;
    } cases[] = {
        {"held open by another program", true, "The file is in use by another process."},
        {"its folder removed", false, "The path was not found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        engine->ReportFailure(0);
        ASSERT_TRUE(Load(Download(FileUrl("app.exe"), kDest)));
        const std::string target = DownloadAction(0).SourcePath();
        platform::File holder;
        if (c.holdOpen) {
            // Opened with no sharing, so the run cannot open the target.
            ASSERT_TRUE(holder.Open(target, platform::kAccessRead,
                                    platform::Creation::kOpenExisting, platform::kShareNone));
        } else {
            // Removing the folder takes the target file with it.
            std::filesystem::remove_all(root.DriveC() + "/Windows/Temp");
        }
        EXPECT_FALSE(Run());
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text,
                  std::string("An error occurred while attempting to save a local copy of a "
                              "program file.\n\nReason: ") +
                      c.reason);
        EXPECT_EQ(ui.boxes[0].style, static_cast<unsigned>(kMbIconError));
        EXPECT_EQ(engine->Completion().FailureCode(), 1);
        // Closed before the commit, so clearing the set can remove the target.
        holder.Close();
        Commit();
        // Recreated for the next case's targets and for the Exists check below.
        std::filesystem::create_directories(root.DriveC() + "/Windows/Temp");
        EXPECT_FALSE(Exists(target));
        EXPECT_EQ(Read(kDest), "old program");
    }
    // No case fetched the file.
    EXPECT_EQ(Served("/files/app.exe"), 0);
}

}  // namespace
