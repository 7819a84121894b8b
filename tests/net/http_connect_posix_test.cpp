// The HTTP request object with what only the Linux tests have: the system root's own classes root,
// and the raw server (tests/net/raw_http_server.h, over POSIX sockets) for downloads cut short,
// over their limit or still arriving.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/file_content_type.h"
#include "net/http_connect.h"
#include "platform/registry/registry.h"
#include "tests/DiduzuVor/loopback_listener.h"
#include "tests/net/raw_http_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::CapturedRequest;
using testing_support::LoopbackListener;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::ReadFile;
using testing_support::TempSysroot;

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kFormType = "application/x-www-form-urlencoded; charset=utf-8";
constexpr const char* kMultipartTypeStart = "multipart/form-data; charset=utf-8; boundary=";

class HttpConnectOnASystemRootTest : public testing::Test {
protected:
    // The request as the listener received it.
    CapturedRequest Post(const Fields& fields, const std::vector<std::string>& files = {}) {
        LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "thanks");
        CHttpConnect http(true, DefaultDeploymentSettings());
        EXPECT_TRUE(http.OpenRequest(listener.Url("/post"), CHttpConnect::kPost));
        for (const auto& [name, value] : fields) {
            EXPECT_TRUE(http.AddFormField(name, value));
        }
        for (const std::string& path : files) {
            EXPECT_TRUE(http.AddFileField("InstallInfo", path, "application/octet-stream"));
        }
        EXPECT_TRUE(http.SendRequest()) << http.LastErrorText();
        const auto requests = listener.Requests();
        return requests.empty() ? CapturedRequest{} : requests.front();
    }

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

// The body goes to the file as it arrives, after what the file held before its position; a body
// that fails on its way is cut back off, whatever of it was already written.
TEST_F(HttpConnectOnASystemRootTest, DownloadWritesAfterThePositionAndKeepsNothingOfAFailedBody) {
    constexpr std::size_t kBody = 1024 * 1024;  // more than one receive buffer of the transport
    std::string body(kBody, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    const struct {
        const char* name;
        std::string answer;
        std::size_t limit;
        std::string error;  // "" for a download that succeeds
    } cases[] = {
        {"a whole body", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + body, kBody, ""},
        {"a body cut off after most of it",
         "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + body.substr(0, kBody - 1000), kBody,
         "Unable to send the request. CURLE_PARTIAL_FILE"},
        {"a body without a length past the limit",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, kBody - 1,
         "Unable to send the request. CURLE_FILESIZE_EXCEEDED: the response is larger than the "
         "limit of 1048575 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&c](RawConnection& connection) {
            std::string head;
            if (connection.ReadHead(head)) {
                connection.Send(c.answer);
            }
        });
        const std::string path = root_.Dir() + "/download.bin";
        platform::File file;
        ASSERT_TRUE(file.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways));
        ASSERT_TRUE(file.Write("kept"));
        CHttpConnect http(true, DefaultDeploymentSettings());
        http.SetResponseLimit(c.limit);
        EXPECT_EQ(http.DownloadToFile(server.Url("/file"), file), c.error.empty());
        EXPECT_EQ(http.LastErrorText(), c.error);
        file.Close();
        const std::string written = ReadFile(path);
        EXPECT_EQ(written.size(), c.error.empty() ? 4 + kBody : 4);
        EXPECT_TRUE(written == (c.error.empty() ? "kept" + body : "kept")) << "the file differs";
    }
}

// A large file is never held whole: its first half is in the file while the server still holds
// back the second.
TEST_F(HttpConnectOnASystemRootTest, DownloadReachesTheFileBeforeTheBodyHasAllArrived) {
    const std::string half(512 * 1024, 'h');
    const std::string path = root_.Dir() + "/download.bin";
    std::atomic<bool> seenOnDisk{false};
    RawHttpServer server([&](RawConnection& connection) {
        std::string head;
        if (!connection.ReadHead(head) ||
            !connection.Send("HTTP/1.1 200 OK\r\nContent-Length: " +
                             std::to_string(2 * half.size()) + "\r\n\r\n" + half)) {
            return;
        }
        // Waits for the first half on disk; the bound only keeps a client that holds the body
        // from waiting for ever (it then fails below, not on the time taken).
        for (int i = 0; i < 3000 && !seenOnDisk; ++i) {
            std::error_code error;
            seenOnDisk = std::filesystem::file_size(path, error) >= half.size() && !error;
            if (!seenOnDisk) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        connection.Send(half);
    });
    platform::File file;
    ASSERT_TRUE(file.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways));
    CHttpConnect http(true, DefaultDeploymentSettings());
    EXPECT_TRUE(http.DownloadToFile(server.Url("/file"), file)) << http.LastErrorText();
    file.Close();
    EXPECT_TRUE(seenOnDisk);
    EXPECT_EQ(ReadFile(path).size(), 2 * half.size());
}

}  // namespace
