// A failing installation run of the real setup program builds the diagnostic bundle with the
// real report tool and uploads it to the real setup web service.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "tests/diagnostics/zip_reader.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using namespace testing_support;

class DiagnosticsRun : public ::testing::Test {
protected:
    // The constructor uses EXPECT rather than ASSERT, so a server that fails to start does not
    // stop the test here; the later checks on the log and uploads fail instead. The configured
    // Init list writes a registry value and then copies root.Dir()/missing.exe, a file no test
    // creates, so the second action fails after the first has run.
    DiagnosticsRun() : server(root.Dir()) {
        EXPECT_TRUE(server.Started()) << server.Output();
        EXPECT_TRUE(server.WriteDeploymentSettings());
        // A product whose second action fails, so the run rolls back and bundles its log.
        server.PutSetupConfig(
            "", "setup",
            "<Setup><Installer version=\"2\"><ProductName>Brenmoor EFTPOS</ProductName>"
            "<Version>4.2.0</Version><ProductKey>BrenmoorEftpos</ProductKey>"
            "<InstallDir>%ProgramFiles%\\BrenmoorEftpos</InstallDir><Init>"
            "<Action type=\"writeregentry\"><Name>SOFTWARE\\Brenmoor\\Port</Name>"
            "<Value>3</Value></Action>"
            "<Action type=\"copyfile\"><SourcePath>" +
                root.Dir() +
                "/missing.exe</SourcePath><DestPath>%InstallDir%\\missing.exe</DestPath>"
                "</Action></Init></Installer></Setup>");
    }

    // The system root set up as an administrator does, which names the report tool.
    void InitSysroot() {
        // Any ASSERT in this helper returns only from InitSysroot, not from the test, so the test
        // goes on after a failed check here.
        const auto init =
            RunProgram(BuiltProgram("tools/sysroot"), {"--root", root.Root(), "init"});
        ASSERT_EQ(init.exitCode, 0) << init.err;
        platform::RegKey key;
        std::string tool;
        ASSERT_EQ(platform::RegKey::Open(platform::RootKey::kLocalMachine,
                                         "Software\\Microsoft\\Shared Tools\\MSInfo", key),
                  0u);
        ASSERT_EQ(key.QueryString("Path", tool), 0u);
        // The tool path must be a Windows-style "Z:\" path whose host translation resolves to the
        // built marnock-sysinfo program.
        EXPECT_EQ(tool.substr(0, 3), "Z:\\");
        // std::filesystem::canonical throws if either path does not exist, so a missing tool fails
        // the test with an exception rather than an unequal comparison.
        EXPECT_EQ(std::filesystem::canonical(platform::ToHostPath(tool)),
                  std::filesystem::canonical(BuiltProgram("tools/sysinfo/marnock-sysinfo")));
    }

    // MARNOCK_SYSROOT points the program at the temporary root. Each test creates LogDir() before
    // calling Run, and the log file's folder is also where the bundle's files are expected to
    // appear.
    ProgramResult Run() {
        return RunProgram(BuiltProgram("app/marnock-setup"),
                          {"/silent", "/log:" + LogDir() + "/setup-log.txt"},
                          {"MARNOCK_SYSROOT=" + root.Root()});
    }
    std::string LogDir() const { return root.Dir() + "/logs"; }
    std::string Log() const { return ReadFile(LogDir() + "/setup-log.txt"); }
    // The log copy the bundle left: the one "MK*.tmp" file of the log's folder.
    std::string LogCopy() const {
        // rfind(..., 0) == 0 is a prefix test. For example, "MKSysInfo.txt" starts with "MK" but
        // is skipped because its extension is ".txt". The result is an empty string when nothing
        // matches, and the last match when there are several; the second case also records a
        // failure.
        std::string found;
        for (const auto& entry : std::filesystem::directory_iterator(LogDir())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("MK", 0) == 0 && entry.path().extension() == ".tmp") {
                EXPECT_TRUE(found.empty()) << "two log copies";
                found = entry.path().string();
            }
        }
        return found;
    }
    // Used only as failure output, to show what the log folder held when the log copy was not
    // found.
    std::string Listing() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(LogDir())) {
            names += entry.path().filename().string() + "\n";
        }
        return names;
    }
    // The server's page, fetched as the operator's browser would.
    std::string Page() const {
        // curl verifies the server against the test CA and sends the operator's basic-auth
        // credentials. -s keeps its progress output out of the returned text. Only stdout is
        // returned, so a failed fetch gives an empty or partial page.
        return RunProgram("/usr/bin/curl",
                          {"-s", "--cacert", server.CaFile(), "-u",
                           "operator:" + server.OperatorPassword(),
                           "https://localhost:" + std::to_string(server.Port()) + "/"})
            .out;
    }

    // root is declared before server, and members are built in declaration order, so root exists
    // when the constructor passes root.Dir() to server.
    TempSysroot root;
    SetupServer server;
};

TEST_F(DiagnosticsRun, FailedInstallLeavesTheBundleBesideTheLogAndUploadsIt) {
    InitSysroot();
    std::filesystem::create_directories(LogDir());
    const auto run = Run();
    EXPECT_EQ(run.exitCode, 9) << run.out << Log();
    EXPECT_NE(run.out.find("Brenmoor EFTPOS installation was aborted."), std::string::npos)
        << run.out;
    const std::string log = Log();
    // The exact URL the bundle is posted to; the log must name it inside the success line.
    const std::string url = server.Url("/mkmi/eftpos/eftpos.aspx?app=failed");
    EXPECT_NE(log.find("Opening HTTP connection for POST"), std::string::npos) << log;
    EXPECT_NE(log.find("POST of diagnostic info successful: url='" + url + "'"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Report completed"), std::string::npos) << log;
    EXPECT_NE(log.find("GenerateDiagInfo finishing"), std::string::npos) << log;

    const std::string archive = LogDir() + "/Marnock.zip";
    const std::string report = LogDir() + "/MKSysInfo.txt";
    const std::string copy = LogCopy();
    // ASSERT here keeps the ReadFile(copy) below from running on an empty path.
    ASSERT_FALSE(copy.empty()) << Listing() << log;
    EXPECT_NE(ReadFile(report).find("[System Summary]"), std::string::npos);
    // The log copy already contains the rollback line, so the copy was taken after the rollback
    // started.
    EXPECT_NE(ReadFile(copy).find("Starting rollback..."), std::string::npos);

    const auto uploads = server.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].fields.at("setupVersion"), "1.2.6.0");
    EXPECT_FALSE(uploads[0].fields.at("computerName").empty());
    EXPECT_EQ(uploads[0].fileName, "Marnock.zip");
    EXPECT_EQ(uploads[0].contentType, "application/octet-stream");
    ASSERT_TRUE(uploads[0].archive.has_value());
    // The uploaded bytes must equal the archive left on disk byte for byte.
    EXPECT_EQ(*uploads[0].archive, ReadFile(archive));

    // The archive the server holds reads back whole, with both files as they lie on disk.
    const std::string received = root.Dir() + "/received.zip";
    // The temporary stream is flushed and closed at the end of this statement, before ReadBackZip
    // opens the file.
    std::ofstream(received, std::ios::binary) << *uploads[0].archive;
    const ZipReadBack back = ReadBackZip(received);
    EXPECT_EQ(back.unzipTest.exitCode, 0) << back.unzipTest.out;
    EXPECT_TRUE(back.zipfileOk) << back.zipfileOutput;
    // The entry order is fixed: the report comes first, then the log copy. The copy is stored as
    // "Marnock.txt" even though it lies on disk under its "MK*.tmp" name.
    ASSERT_EQ(back.entries.size(), 2u);
    EXPECT_EQ(back.entries[0].name, "MKSysInfo.txt");
    EXPECT_EQ(back.entries[0].sha256, Sha256OfFile(report));
    EXPECT_EQ(back.entries[1].name, "Marnock.txt");
    EXPECT_EQ(back.entries[1].sha256, Sha256OfFile(copy));

    // The service lists the upload with the entries of its archive.
    const std::string page = Page();
    EXPECT_NE(page.find("MKSysInfo.txt"), std::string::npos) << page;
    EXPECT_NE(page.find("Marnock.txt"), std::string::npos) << page;
    // The page links to the archive by the upload's id.
    EXPECT_NE(page.find("/uploads/" + std::to_string(uploads[0].id) + "/archive"),
              std::string::npos);
}

// No InitSysroot here: the test creates the report-tool key itself and points it at a host-path
// script instead of a "Z:\" path.
TEST_F(DiagnosticsRun, ReportToolThatNeverFinishesIsLeftOutAfterThirtySeconds) {
    // A report tool that never writes its report.
    const std::string tool = root.Dir() + "/stuck-sysinfo";
    // It lets go of the run's output at once, so the run ends when the bundle stops waiting.
    std::ofstream(tool) << "#!/bin/sh\nexec sleep 35 >/dev/null 2>&1\n";
    // The script must be executable for the run to start it. The return value of chmod is not
    // checked.
    chmod(tool.c_str(), 0755);
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kLocalMachine,
                                       "Software\\Microsoft\\Shared Tools\\MSInfo", key),
              0u);
    key.SetString("Path", tool);
    std::filesystem::create_directories(LogDir());

    const auto run = Run();
    EXPECT_EQ(run.exitCode, 9) << run.out;
    const std::string log = Log();
    EXPECT_NE(log.find("System information report generation timeout"), std::string::npos) << log;
    EXPECT_NE(log.find("POST of diagnostic info successful"), std::string::npos) << log;
    // No report file is left, and the archive below holds only the log copy.
    EXPECT_FALSE(std::filesystem::exists(LogDir() + "/MKSysInfo.txt"));
    const auto uploads = server.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_TRUE(uploads[0].archive.has_value());
    const std::string received = root.Dir() + "/received.zip";
    std::ofstream(received, std::ios::binary) << *uploads[0].archive;
    const ZipReadBack back = ReadBackZip(received);
    EXPECT_TRUE(back.zipfileOk) << back.zipfileOutput;
    ASSERT_EQ(back.entries.size(), 1u);
    EXPECT_EQ(back.entries[0].name, "Marnock.txt");
}

TEST_F(DiagnosticsRun, RefusedUploadIsLoggedAndTheRunStillEndsWithItsMessage) {
    InitSysroot();
    std::filesystem::create_directories(LogDir());
    // The service's database refuses every upload, so the service answers 500.
    sqlite3* database = nullptr;
    // The service's own database file in its state directory is opened directly, so the trigger is
    // in place before the run posts.
    ASSERT_EQ(sqlite3_open((server.StateDir() + "/setup-server.db").c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database,
                           "CREATE TRIGGER refuse BEFORE INSERT ON uploads"
                           " BEGIN SELECT RAISE(FAIL, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The handle is closed before the run, so the test holds no open connection to the database
    // while the service writes to it.
    sqlite3_close(database);

    const auto run = Run();
    EXPECT_EQ(run.exitCode, 9) << run.out;
    const std::string log = Log();
    const std::string failed = "Failed to POST diagnostic info: url='" +
                               server.Url("/mkmi/eftpos/eftpos.aspx?app=failed") + "'";
    const auto failedAt = log.find(failed);
    ASSERT_NE(failedAt, std::string::npos) << log;
    // "500" is searched only from the failure line onward, so an earlier "500" elsewhere in the
    // log cannot satisfy it.
    EXPECT_NE(log.find("500", failedAt), std::string::npos) << log;
    // The failed POST must be logged before the bundle step reports that it is finishing.
    EXPECT_LT(failedAt, log.find("GenerateDiagInfo finishing"));
    EXPECT_NE(run.out.find("Brenmoor EFTPOS installation was aborted."), std::string::npos)
        << run.out;
    // The trigger blocked the insert, so the service stored no upload.
    EXPECT_TRUE(server.Uploads().empty());
    // The archive stays beside the log all the same.
    EXPECT_TRUE(std::filesystem::exists(LogDir() + "/Marnock.zip"));
}

}  // namespace
