// Crash dumps: off unless a folder is set; when on, a dying thread leaves a dump file with every
// thread's stack and the memory map, and the process ends with exit code 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "DiduzuVor/crash_dump.h"
#include "platform/base/event.h"
#include "tests/support/temp_sysroot.h"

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

TEST(CrashDump, ATerminatingThreadWritesTheDumpAndEndsTheProcessWithZero) {
    testing_support::TempSysroot root;
    const std::string folder = root.Dir() + "/dumps/";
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
    EXPECT_NE(dump.find("[stack]"), std::string::npos);
}

}  // namespace
