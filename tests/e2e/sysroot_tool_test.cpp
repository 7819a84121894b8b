// The sysroot tool: creating a root, mapping paths, the registry commands and start-up; the
// temporary folder's mode from the start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/base/last_error.h"
#include "platform/files/file_ops.h"
#include "platform/files/pending_renames.h"
#include "platform/registry/computer.h"
#include "platform/registry/registry.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::RunProgram;

// Path of the built sysroot tool, shared by every test here.
const std::string kTool = BuiltProgram("tools/sysroot");

TEST(SysrootTool, InitCreatesTheRootOnceAndMapsPaths) {
    testing_support::TempSysroot scratch;
    const std::string root = scratch.Dir() + "/fresh";
    // init runs twice on the same path. Both runs must succeed and print the root, so init on an
    // existing root is accepted.
    for (int i = 0; i < 2; ++i) {
        const auto run = RunProgram(kTool, {"--root", root, "init"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, root + "\n");
    }
    EXPECT_TRUE(std::filesystem::is_directory(root + "/drive_c/Program Files/Common Files"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/registry.db"));
    // A lower-case drive-C path maps onto the existing "Program Files" folder with the case on
    // disk, while the leaf x keeps the case it was given.
    const auto mapped = RunProgram(kTool, {"--root", root, "hostpath", "c:\\program files\\x"});
    EXPECT_EQ(mapped.out, root + "/drive_c/Program Files/x\n");
    // Without --root, the path command takes the root from MARNOCK_SYSROOT.
    const auto fromEnv = RunProgram(kTool, {"path"}, {"MARNOCK_SYSROOT=" + root});
    EXPECT_EQ(fromEnv.out, root + "\n");
}

// Every folder below a root's drive C with its mode, by its path.
std::map<std::string, unsigned> FolderModes(const std::string& root) {
    std::map<std::string, unsigned> modes;
    // The iterator does not follow folder links, and lstat reports a link as a link, so S_ISDIR
    // skips links. The 07777 mask keeps the setuid, setgid and sticky bits, so a change to any of
    // them shows up.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/drive_c")) {
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            modes[entry.path().string()] = st.st_mode & 07777;
        }
    }
    return modes;
}

// C:\Windows\Temp holds logs and downloads: its owner's only from the moment the root exists,
// and made so again by init and boot in a root that an older version left open, so that a run,
// even one that fails, never has to change a folder's mode.
TEST(SysrootTool, TemporaryFolderIsTheOwnersOnlyFromInitAndNoRunChangesAFolder) {
    testing_support::TempSysroot scratch;
    const struct {
        const char* name;
        const char* command;
        // A value of 0 means that no folder is made before the command runs.
        mode_t left;  // the mode an older root left the folder with; 0: no root yet
    } cases[] = {
        {"a new root", "init", 0},
        {"an older root, open to everyone, at init", "init", 01777},
        {"an older root, open to everyone, at boot", "boot", 0777},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = scratch.Dir() + "/" + c.name;
        const std::string temp = root + "/drive_c/Windows/Temp";
        // For an older root, the folder is made and opened up first. The 01777 case also sets the
        // sticky bit, which has to be cleared as well.
        if (c.left != 0) {
            std::filesystem::create_directories(temp);
            ASSERT_EQ(chmod(temp.c_str(), c.left), 0);
        }
        const auto run = RunProgram(kTool, {"--root", root, c.command});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        struct stat st {};
        ASSERT_EQ(stat(temp.c_str(), &st), 0);
        // The mask includes the special bits, so 0700 here also requires that the sticky bit is
        // gone.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // A first run that fails (its server is a closed port) leaves every folder's mode alone.
    const std::string root = scratch.Dir() + "/" + cases[0].name;
    // Written with the tool before the snapshot, so that the setup run is the only thing compared.
    ASSERT_EQ(RunProgram(kTool, {"--root", root, "reg", "add", "HKLM\\SOFTWARE\\Brenmoor\\Setup",
                                 "/v", "Domain", "/d", "localhost:1"})
                  .exitCode,
              0);
    const auto before = FolderModes(root);
    const auto run =
        RunProgram(BuiltProgram("app/marnock-setup"), {"/silent"}, {"MARNOCK_SYSROOT=" + root});
    // The run must fail, and every folder under drive C must keep the mode recorded before it.
    EXPECT_NE(run.exitCode, 0) << run.out;
    EXPECT_EQ(FolderModes(root), before);
}

TEST(SysrootTool, ReportsMistakes) {
    // Usage mistakes exit 2: no arguments, an unknown command, or --root without its value.
    EXPECT_EQ(RunProgram(kTool, {}).exitCode, 2);
    EXPECT_EQ(RunProgram(kTool, {"bogus"}).exitCode, 2);
    EXPECT_EQ(RunProgram(kTool, {"--root"}).exitCode, 2);
    const auto help = RunProgram(kTool, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command : {"init", "path", "hostpath", "boot", "reg query", "reg add",
                                "reg delete", "REG_MULTI_SZ", "/f"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
    testing_support::TempSysroot root;
    // HKCU is not accepted as a root and is treated as a usage mistake.
    EXPECT_EQ(RunProgram(kTool, {"--root", root.Root(), "reg", "query", "HKCU\\x"}).exitCode, 2);
    EXPECT_EQ(
        RunProgram(kTool, {"--root", root.Root(), "reg", "add", "HKLM\\x", "/bogus"}).exitCode, 2);
    // A REG_DWORD whose data is not a number is an error, not a usage mistake: it exits 1 with
    // ERROR: on standard error.
    const auto badData = RunProgram(kTool, {"--root", root.Root(), "reg", "add", "HKLM\\x", "/v",
                                            "n", "/t", "REG_DWORD", "/d", "twelve"});
    EXPECT_EQ(badData.exitCode, 1);
    EXPECT_NE(badData.err.find("ERROR:"), std::string::npos);
}

// Runs the tool on the test's system root.
testing_support::ProgramResult Tool(const testing_support::TempSysroot& root,
                                    std::vector<std::string> args) {
    // args is a copy taken by value, so --root and the root path can be put in front without
    // touching the caller's vector.
    args.insert(args.begin(), {"--root", root.Root()});
    return RunProgram(kTool, args);
}

TEST(SysrootTool, RegAddQueryAndDeleteAsRegDoes) {
    testing_support::TempSysroot root;
    const std::string key = "HKLM\\SOFTWARE\\Brenmoor\\Setup";
    // /t is matched without regard to case (reg_dword). DWORD data can be hex, 0x1F = 31, or
    // decimal, 12. With no /t the type is REG_SZ, and /ve sets the default value.
    const std::vector<std::vector<std::string>> adds = {
        {"/v", "Domain", "/d", "localhost:4433"},
        {"/v", "Port", "/t", "REG_DWORD", "/d", "0x1F"},
        {"/v", "Count", "/t", "reg_dword", "/d", "12"},
        {"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%WinDir%\\x"},
        {"/v", "List", "/t", "REG_MULTI_SZ", "/d", "one\\0two"},
        {"/v", "Blob", "/t", "REG_BINARY", "/d", "00a1FF"},
        {"/ve", "/d", "default text"},
    };
    for (const auto& add : adds) {
        std::vector<std::string> args = {"reg", "add", key};
        args.insert(args.end(), add.begin(), add.end());
        const auto run = Tool(root, args);
        EXPECT_EQ(run.exitCode, 0) << add[1] << run.err;
        EXPECT_EQ(run.out, "The operation completed successfully.\n");
    }
    EXPECT_EQ(Tool(root, {"reg", "add", key + "\\Sub"}).exitCode, 0);
    const auto query = Tool(root, {"reg", "query", key});
    EXPECT_EQ(query.exitCode, 0) << query.err;
    // Values are listed in the order they were added, with the default value as (Default), then
    // subkeys. DWORDs print as lower-case hex (31 → 0x1f, 12 → 0xc) and binary prints as
    // upper-case hex.
    EXPECT_EQ(query.out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Setup\n"
              "    Domain    REG_SZ    localhost:4433\n"
              "    Port    REG_DWORD    0x1f\n"
              "    Count    REG_DWORD    0xc\n"
              "    Path    REG_EXPAND_SZ    %WinDir%\\x\n"
              "    List    REG_MULTI_SZ    one\\0two\n"
              "    Blob    REG_BINARY    00A1FF\n"
              "    (Default)    REG_SZ    default text\n"
              "\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Setup\\Sub\n"
              "\n");
    // What the tool wrote is what the program reads.
    platform::UseSysroot(root.Root());
    platform::RegKey opened;
    // Opening with a lower-case path, and later reading "port", shows that key and value names
    // match without regard to case.
    ASSERT_EQ(platform::RegKey::Open(platform::RootKey::kLocalMachine, "software\\brenmoor\\setup",
                                     opened),
              0u);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(opened.QueryValue("List", &type, &data), 0u);
    EXPECT_EQ(type, platform::kRegMultiSz);
    // Multi-string data as stored: each string ends in a NUL and one more NUL closes the list. For
    // "one" and "two" that is 3+1+3+1+1 = 9 bytes.
    EXPECT_EQ(std::string(data.begin(), data.end()), std::string("one\0two\0\0", 9));
    std::uint32_t port = 0;
    EXPECT_EQ(opened.QueryDword("port", port), 0u);
    EXPECT_EQ(port, 31u);

    // Without /f an existing value stays, and a delete needs a yes.
    EXPECT_EQ(Tool(root, {"reg", "add", key, "/v", "Port", "/t", "REG_DWORD", "/d", "1"}).exitCode,
              1);
    // The delete without /f fails, and Port keeps 31, so the add without /f before it did not
    // overwrite the value.
    EXPECT_EQ(Tool(root, {"reg", "delete", key}).exitCode, 1);
    EXPECT_EQ(opened.QueryDword("port", port), 0u);
    EXPECT_EQ(port, 31u);
    // /v finds Count by a name of another case and prints the name as it was typed in the query.
    EXPECT_EQ(Tool(root, {"reg", "query", "HKLM\\SOFTWARE\\Brenmoor\\Setup", "/v", "COUNT"}).out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Setup\n    COUNT    REG_DWORD    0xc\n\n");
    EXPECT_EQ(Tool(root, {"reg", "delete", key, "/v", "Count", "/f"}).exitCode, 0);
    // The open handle sees the deleted value at once.
    EXPECT_EQ(opened.QueryDword("Count", port), platform::kErrorFileNotFound);
    // /va removes every value, the default one included, so enumerating from index 0 finds none.
    EXPECT_EQ(Tool(root, {"reg", "delete", key, "/va", "/f"}).exitCode, 0);
    std::string name;
    EXPECT_EQ(opened.EnumValue(0, name), platform::kErrorNoMoreItems);

    // Deleting the key takes its subkeys along; the program's open handle then fails cleanly.
    EXPECT_EQ(
        Tool(root, {"reg", "delete", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor", "/f"}).exitCode, 0);
    // The handle stays open after its key was deleted, and a write through it returns the
    // key-deleted error.
    EXPECT_EQ(opened.SetString("After", "x"), platform::kErrorKeyDeleted);
    const auto missing = Tool(root, {"reg", "query", key});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err,
              "ERROR: The system was unable to find the specified registry key or value.\n");
    // A fresh root already holds this HKCR value; no step in this test added it.
    EXPECT_EQ(Tool(root, {"reg", "query", "HKCR\\.zip", "/v", "Content Type"}).out,
              "\nHKEY_CLASSES_ROOT\\.zip\n"
              "    Content Type    REG_SZ    application/x-zip-compressed\n\n");
}

TEST(SysrootTool, WindowsVersionIsSetThroughTheRegistry) {
    testing_support::TempSysroot root;
    const std::string key = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    // The major and minor versions are written as DWORDs and the build as a string. GetOsVersion
    // must return all three as numbers.
    for (const std::vector<std::string>& value :
         {std::vector<std::string>{"/v", "CurrentMajorVersionNumber", "/t", "REG_DWORD", "/d", "6"},
          std::vector<std::string>{"/v", "CurrentMinorVersionNumber", "/t", "REG_DWORD", "/d", "3"},
          std::vector<std::string>{"/v", "CurrentBuildNumber", "/d", "9600"}}) {
        std::vector<std::string> args = {"reg", "add", key, "/f"};
        args.insert(args.end(), value.begin(), value.end());
        ASSERT_EQ(Tool(root, args).exitCode, 0);
    }
    platform::UseSysroot(root.Root());
    const platform::OsVersion version = platform::GetOsVersion();
    EXPECT_EQ(version.major, 6u);
    EXPECT_EQ(version.minor, 3u);
    EXPECT_EQ(version.build, 9600u);
}

TEST(SysrootTool, BootCarriesOutDelayedMovesAndDeletes) {
    testing_support::TempSysroot root;
    const std::string app = root.DriveC() + "/App";
    std::filesystem::create_directories(app);
    std::ofstream(app + "/app.exe") << "new";
    std::ofstream(app + "/app.exe.backup") << "old";
    std::ofstream(app + "/stale.dll") << "stale";
    std::ofstream(app + "/kept.txt") << "kept";
    std::ofstream(app + "/other.txt") << "other";
    platform::UseSysroot(root.Root());
    // An empty destination queues a delete. With the delay flag nothing moves now; the operations
    // are queued in this order for boot.
    ASSERT_TRUE(platform::MoveFileEx("C:\\App\\stale.dll", "", platform::kMoveDelayUntilReboot));
    ASSERT_TRUE(
        platform::MoveFileEx("C:\\App\\app.exe.backup", "C:\\App\\app.exe",
                             platform::kMoveDelayUntilReboot | platform::kMoveReplaceExisting));
    // This move has no replace flag while kept.txt exists, so it has to fail at boot.
    ASSERT_TRUE(platform::MoveFileEx("C:\\App\\other.txt", "C:\\App\\kept.txt",
                                     platform::kMoveDelayUntilReboot));
    // app.exe is still "new", which shows the queued replace has not run yet.
    EXPECT_EQ(testing_support::ReadFile(app + "/app.exe"), "new");

    const auto boot = Tool(root, {"boot"});
    // Boot carries out the queue in order. It prints each success to standard output and each
    // failure to standard error, and exits 1 if any operation failed.
    EXPECT_EQ(boot.exitCode, 1);  // the move onto kept.txt may not replace it
    EXPECT_EQ(boot.out,
              "done: delete \"C:\\App\\stale.dll\"\n"
              "done: replace \"C:\\App\\app.exe.backup\" to \"C:\\App\\app.exe\"\n");
    EXPECT_EQ(boot.err, "failed: move \"C:\\App\\other.txt\" to \"C:\\App\\kept.txt\": " +
                            platform::SystemErrorText(platform::kErrorAlreadyExists) + "\n");
    EXPECT_FALSE(std::filesystem::exists(app + "/stale.dll"));
    EXPECT_FALSE(std::filesystem::exists(app + "/app.exe.backup"));
    EXPECT_EQ(testing_support::ReadFile(app + "/app.exe"), "old");
    EXPECT_EQ(testing_support::ReadFile(app + "/kept.txt"), "kept");
    // The queue is empty afterwards, the failed move included, so a second boot retries nothing.
    EXPECT_TRUE(platform::ReadPendingRenames().empty());

    const auto again = Tool(root, {"boot"});
    EXPECT_EQ(again.exitCode, 0);
    // With nothing queued, boot exits 0 and says so.
    EXPECT_EQ(again.out, "No file operations were pending.\n");
}

}  // namespace
