// setup-server's own log files: written through the shared library into its state folder, or
// into the folder given, or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "DiduzuVor/logging/log_files.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::BuiltProgram;
using testing_support::ReadFile;
using testing_support::RunProgram;

// The log files of a folder, by name.
std::vector<std::string> LogFiles(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that does not exist gives an empty list instead of letting directory_iterator
    // throw, so a log folder that was never made reads as having no files.
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    // The names are sorted so the result does not depend on the order in which the file system
    // lists entries.
    std::sort(names.begin(), names.end());
    return names;
}

// The expected log file name carries the host name in capitals, so the name from Kel::hostName()
// is upper-cased byte by byte before it goes into the pattern.
std::string UpperHost() {
    std::string host = Kel::hostName();
    std::transform(host.begin(), host.end(), host.begin(), ::toupper);
    return host;
}

TEST(SetupServerLog, EveryOutputLineGoesToADatedLogFileInTheStateFolder) {
    testing_support::TempSysroot root;
    int port = 0;
    std::string stateDir;
    {
        testing_support::SetupServer server(root.Dir());
        ASSERT_TRUE(server.Started()) << server.Output();
        port = server.Port();
        stateDir = server.StateDir();
        ASSERT_EQ(server.Stop(), 0);
    }
    const auto files = LogFiles(stateDir + "/logs");
    ASSERT_EQ(files.size(), 1u);
    // The name must be SETUP-SERVER_, then the upper-cased host, an underscore, eight digits, an
    // underscore, six digits and .LOG. The ASSERT on a single file comes first so that files[0]
    // exists.
    EXPECT_TRUE(std::regex_match(
        files[0], std::regex("SETUP-SERVER_" + UpperHost() + R"(_\d{8}_\d{6}\.LOG)")))
        << files[0];
    // Every line carries the library's prefix; the server's own lines come in order, among the
    // purge's reports of the folder.
    const std::string content = ReadFile(stateDir + "/logs/" + files[0]);
    // Group 1 is the library's prefix: a time to the millisecond and a thread number of at least
    // six digits. Group 2 is the line's text, and each line must end in CR LF.
    const std::regex line(R"((\d\d:\d\d:\d\d\.\d{3} \[T:\d{6,}\] )([^\r\n]*)\r\n)");
    std::vector<std::string> serverLines;
    std::size_t matched = 0;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), line);
         it != std::sregex_iterator(); ++it) {
        // Each match must start where the previous one ended. Together with the size check after
        // the loop, this means no byte of the file lies outside a well-formed line.
        EXPECT_EQ(static_cast<std::size_t>(it->position()), matched) << content;
        matched += static_cast<std::size_t>(it->length());
        const std::string text = (*it)[2];
        // Lines from the purge of the log folder are dropped, leaving only the server's own lines
        // for the exact comparison below.
        if (!text.starts_with("File System: ") && !text.starts_with("Log Folder: ")) {
            serverLines.push_back(text);
        }
    }
    EXPECT_EQ(matched, content.size()) << content;
    EXPECT_EQ(serverLines, (std::vector<std::string>{
                               "CA certificate: " + stateDir + "/ca.pem",
                               "listening on 127.0.0.1:" + std::to_string(port), "stopped"}));
}

TEST(SetupServerLog, LogFolderCanBeChosenOrTurnedOff) {
    testing_support::TempSysroot root;
    const std::string program = BuiltProgram("tools/setup-server/setup-server");
    const std::string chosen = root.Dir() + "/chosen/logs";
    // With a non-empty --log-dir the single log file goes to that folder and none goes under state
    // folder a. With an empty value, no log appears under state folder b.
    RunProgram(program, {"--state", root.Dir() + "/a", "--init", "--log-dir", chosen});
    RunProgram(program, {"--state", root.Dir() + "/b", "--init", "--log-dir", ""});
    EXPECT_EQ(LogFiles(chosen).size(), 1u);
    EXPECT_TRUE(LogFiles(root.Dir() + "/a/logs").empty());
    EXPECT_TRUE(LogFiles(root.Dir() + "/b/logs").empty());
}

}  // namespace
