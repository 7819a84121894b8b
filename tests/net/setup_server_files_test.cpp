// The setup web service's plain files: served byte for byte from its content folder, and only
// from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "net/http_connect.h"
#include "tests/support/run_program.h"
#include "tests/support/setup_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::ReadFile;
using testing_support::SetupServer;
using testing_support::TempSysroot;

// Each test gets its own temporary root and its own running service. root_ is declared before
// server_, so the directory exists when the server starts, and the server is destroyed before the
// directory.
class SetupServerFilesTest : public testing::Test {
protected:
    void SetUp() override {
        // When the service fails to start, its output is shown with the failure.
        ASSERT_TRUE(server_.Started()) << server_.Output();
        ASSERT_TRUE(server_.WriteDeploymentSettings());
        // PutFile writes into this folder and cannot create it, so it must exist before any test
        // puts a file there.
        std::filesystem::create_directories(server_.ContentDir() + "/files");
    }

    void PutFile(const std::string& name, const std::string& bytes) {
        // Binary mode keeps the bytes unchanged. The temporary stream is closed at the end of the
        // statement, so the file is complete before any request reads it.
        std::ofstream(server_.ContentDir() + "/files/" + name, std::ios::binary) << bytes;
    }

    // The body, or "error: " and the request's error text.
    std::string Get(const std::string& path) {
        // Every Get downloads to the same path. kCreateAlways empties it first, so no earlier body
        // is left in it.
        const std::string target = root_.Dir() + "/get.bin";
        CHttpConnect http(true);
        platform::File file;
        file.Open(target, platform::kAccessWrite, platform::Creation::kCreateAlways);
        const bool ok = http.DownloadToFile(server_.Url(path), file);
        file.Close();
        // A failure returns the client's error text instead of a body, so the case tables can list
        // bodies and refusals alike.
        return ok ? ReadFile(target) : "error: " + http.LastErrorText();
    }

    TempSysroot root_;
    SetupServer server_{root_.Dir()};
};

TEST_F(SetupServerFilesTest, FilesAreServedByteForByte) {
    // Several of the service's read blocks, every byte value, and a short last block.
    std::string large(3 * 256 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>((i * 7919) >> 3);
    }
    PutFile("driver.bin", large);
    PutFile("empty.txt", "");
    PutFile("My File.txt", "blank in the name");
    const struct {
        const char* path;
        std::string body;
    } cases[] = {
        {"/files/driver.bin", large},
        {"/files/empty.txt", ""},
        {"/files/My%20File.txt", "blank in the name"},
    };
    for (const auto& c : cases) {
        const std::string body = Get(c.path);
        // The sizes are compared apart from the bytes, and the bytes only as a bool, so a mismatch
        // on the 768 KiB body reports two lengths rather than printing the whole body.
        EXPECT_EQ(body.size(), c.body.size()) << c.path;
        EXPECT_TRUE(body == c.body) << c.path;
    }
    // The service logs each request to its output as method, path and status, ending with a
    // newline.
    EXPECT_NE(server_.Output().find("GET /files/driver.bin 200\n"), std::string::npos);
}

TEST_F(SetupServerFilesTest, OnlyFilesOfTheFilesFolderAreServed) {
    // Gives the service a configuration file outside the files folder, which the encoded "../"
    // case below reaches for.
    server_.PutSetupConfig("", "setup", "a configuration");
    // A folder inside the files folder must be answered 404, just like a name that does not exist.
    std::filesystem::create_directories(server_.ContentDir() + "/files/folder");
    // A name starting with a dot is refused with 400 rather than reported missing.
    PutFile(".hidden", "hidden");
    // These are the exact texts LastErrorText gives for each status, as Get returns them.
    const std::string notFound = "error: The server answered the request with HTTP status 404.";
    const std::string refused = "error: The server answered the request with HTTP status 400.";
    const struct {
        const char* path;
        std::string answer;
    } cases[] = {
        {"/files/missing.bin", notFound},
        {"/files/folder", notFound},
        {"/files/.hidden", refused},
        // Decoded, the separators take the path out of the route altogether.
        {"/files/..%2Fsetup%2Fdefault%2Fsetup.xml", notFound},
        {"/files/%2E%2E", refused},
        {"/files/", notFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.path), c.answer) << c.path;
    }
}

// Runs the built program with --help. The help must exit 0 and name both the route and where its
// files live on disk.
TEST(SetupServerFilesProgram, HelpDescribesTheFilesFolder) {
    const auto help = testing_support::RunProgram(
        testing_support::BuiltProgram("tools/setup-server/setup-server"), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("GET  /files/<name>"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("<content>/files/<name>"), std::string::npos) << help.out;
}

}  // namespace
