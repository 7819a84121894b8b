// The HTTP request object with what only the Linux tests have: the system root's own classes root,
// where a file part's content type comes from (under Windows that is the machine's, which tests
// running side by side would share).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "net/file_content_type.h"
#include "net/http_connect.h"
#include "platform/registry/registry.h"
#include "tests/DiduzuVor/loopback_listener.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::LoopbackListener;
using testing_support::TempSysroot;

class HttpConnectOnASystemRootTest : public testing::Test {
protected:
    // Writes a file of the system root's drive C and returns its Windows path.
    std::string PutFile(const std::string& name, const std::string& bytes) {
        std::ofstream(root_.DriveC() + "/Windows/Temp/" + name, std::ios::binary) << bytes;
        return "C:\\Windows\\Temp\\" + name;
    }

    TempSysroot root_;
};

TEST_F(HttpConnectOnASystemRootTest, FilePartTypeComesFromTheClassesRoot) {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kClassesRoot, ".zip", key), 0u);
    ASSERT_EQ(key.SetString("Content Type", "application/x-zip-compressed"), 0u);
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kClassesRoot, ".long", key), 0u);
    ASSERT_EQ(key.SetString("Content Type", std::string(200, 't')), 0u);
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kClassesRoot, ".num", key), 0u);
    ASSERT_EQ(key.SetDword("Content Type", 7), 0u);
    ASSERT_EQ(platform::RegKey::Create(platform::RootKey::kClassesRoot, ".bare", key), 0u);
    const struct {
        const char* path;
        std::string type;
    } cases[] = {
        {"C:\\Windows\\Temp\\Marnock.zip", "application/x-zip-compressed"},
        {"C:\\Windows\\Temp\\MARNOCK.ZIP", "application/x-zip-compressed"},
        {"/tmp/host/Marnock.zip", "application/x-zip-compressed"},
        {"C:\\Windows\\Temp\\x.long", std::string(127, 't')},
        {"C:\\Windows\\Temp\\x.num", "application/octet-stream"},   // not a string value
        {"C:\\Windows\\Temp\\x.bare", "application/octet-stream"},  // no such value
        {"C:\\Windows\\Temp\\x.unknown", "application/octet-stream"},
        {"C:\\Windows\\Temp.zip\\noextension", "application/octet-stream"},
        {"noextension", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileContentType(c.path), c.type) << c.path;
    }

    // A part added without a type takes it from there.
    LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "");
    CHttpConnect http(true, DefaultDeploymentSettings());
    http.OpenRequest(listener.Url("/"), CHttpConnect::kPost);
    http.AddFileField("InstallInfo", PutFile("typed.zip", "z"));
    ASSERT_TRUE(http.SendRequest()) << http.LastErrorText();
    EXPECT_NE(listener.Requests().at(0).body.find(
                  "\r\nContent-Type: application/x-zip-compressed\r\nContent-Length: 1\r\n"),
              std::string::npos);
}

}  // namespace
