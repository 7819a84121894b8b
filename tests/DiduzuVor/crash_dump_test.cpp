// Crash dumps: off unless a folder is set; when on, a dying thread leaves a dump file with every
// thread's stack and the memory map, and the process ends with exit code 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>

#include "DiduzuVor/crash_dump.h"
#include "platform/base/event.h"
#include "tests/support/scratch.h"

namespace {

TEST(CrashDump, DisabledUntilAFolderIsSetAndWhenSuppressed) {
    EXPECT_FALSE(CrashDumpConfig::instance().Enabled());
    EXPECT_FALSE(InstallCrashDumpHandler());
}

void CrashWithADump(const std::string& folder) {
    SetCrashDumpLocation(folder, "Till");
    if (!InstallCrashDumpHandler()) {
        std::_Exit(3);
    }
    // A second thread that is busy elsewhere when the crash comes.
    platform::Event never(true, false);
    std::thread idle([&never] { never.Wait(platform::kInfinite); });
    std::thread([] { throw std::runtime_error("card reader gone"); }).join();
    idle.join();
    std::_Exit(4);
}

// Under Windows a death test's child is a new process that runs the test again from its start:
// the parent's folder for the dump comes down to it through the environment, and the child makes
// no scratch corner of its own (it ends without cleaning up).
constexpr const char* kDumpFolderVariable = "MARNOCK_TEST_DUMP_FOLDER";

TEST(CrashDump, ATerminatingThreadWritesTheDumpAndEndsTheProcessWithZero) {
    std::unique_ptr<testing_support::Scratch> root;
    std::string folder;
    if (const char* inherited = std::getenv(kDumpFolderVariable)) {
        folder = inherited;
    } else {
        root = std::make_unique<testing_support::Scratch>();
        folder = root->Dir() + "/dumps/";
#ifdef _WIN32
        _putenv_s(kDumpFolderVariable, folder.c_str());
#else
        setenv(kDumpFolderVariable, folder.c_str(), 1);
#endif
    }
    EXPECT_EXIT(CrashWithADump(folder), ::testing::ExitedWithCode(0), "");

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(Till_v1\.0-\d{8}-\d{6}-\d+-\d+-1\.dmp)")))
        << names[0];
    const std::string dump = testing_support::ReadFile(folder + names[0]);
    EXPECT_NE(dump.find("Reason: unhandled exception: card reader gone"), std::string::npos);
    // The main thread, the idle one and the crashed one each have a trace.
    EXPECT_GE(std::count(dump.begin(), dump.end(), 'T'), 3);
    EXPECT_EQ(std::regex_search(dump, std::regex(R"(Thread \d+:\n  #0 )")), true) << dump;
    EXPECT_NE(dump.find("Memory map:\n"), std::string::npos);
#ifdef _WIN32
    // Windows' map names each image by its file: the test program's own among them.
    EXPECT_NE(dump.find("image "), std::string::npos);
    EXPECT_NE(dump.find("diduzuvor_test.exe"), std::string::npos);
#else
    EXPECT_NE(dump.find("[stack]"), std::string::npos);
#endif
}

}  // namespace
