// The HTTP request object against servers that misbehave and input that is not what it should
// be: oversized and cut bodies, redirect loops, malformed URLs, file parts that vanish.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/http_connect.h"
#include "tests/DiduzuVor/loopback_listener.h"
#include "tests/net/raw_http_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::LoopbackListener;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::TempSysroot;

constexpr std::size_t kMiB = 1024 * 1024;

// Bytes that differ from one position to the next, so that a lost, repeated or reordered block
// shows; cheap enough to make 64 MiB of under the sanitizers.
std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x9E3779B9u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Hex(std::size_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

// The body in chunks of the size; with `finish` the closing zero chunk follows.
std::string Chunked(std::string_view body, std::size_t chunk, bool finish) {
    std::string encoded;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view piece = body.substr(at, chunk);
        encoded += Hex(piece.size()) + "\r\n";
        encoded += piece;
        encoded += "\r\n";
    }
    return finish ? encoded + "0\r\n\r\n" : encoded;
}

// The file's bytes in one read: a 64 MiB file read byte by byte takes seconds under the
// sanitizers.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

struct Download {
    bool ok = false;
    std::string error;
    std::string file;  // what the target file holds afterwards
};

class HttpConnectBadInputTest : public testing::Test {
protected:
    Download Get(const std::string& url) {
        const std::string path = root_.Dir() + "/download.bin";
        Download result;
        {
            platform::File file;
            EXPECT_TRUE(file.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways));
            CHttpConnect http(true, DefaultDeploymentSettings());
            result.ok = http.DownloadToFile(url, file);
            result.error = http.LastErrorText();
        }
        result.file = ReadWhole(path);
        return result;
    }

    TempSysroot root_;
};

TEST_F(HttpConnectBadInputTest, OversizedBodyIsTakenWhole) {
    const std::string body = PatternBytes(64 * kMiB);
    const struct {
        const char* name;
        std::string head;  // status line and headers, blank line included
        std::string sent;  // what follows the head
        std::size_t kept;  // how much of the body the file must hold
    } cases[] = {
        {"as long as it says",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body,
         body.size()},
        {"no length, ended by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", body,
         body.size()},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         Chunked(std::string_view(body).substr(0, 16 * kMiB), kMiB, true), 16 * kMiB},
        // What follows the length the server gave is not part of the answer.
        {"far more than it says", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n", body, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&c](RawConnection& connection) {
            std::string head;
            if (connection.ReadHead(head)) {
                connection.Send(c.head);
                connection.Send(c.sent);
            }
        });
        const Download download = Get(server.Url("/big.bin"));
        EXPECT_TRUE(download.ok) << download.error;
        EXPECT_EQ(download.file.size(), c.kept);
        // Compared whole but never printed: a failure would print 64 MiB.
        EXPECT_TRUE(download.file == std::string_view(body).substr(0, c.kept));
    }
}

TEST_F(HttpConnectBadInputTest, BodyCutShortIsAFailureAndNothingIsWritten) {
    const std::string big = PatternBytes(64 * kMiB);
    const std::string small = PatternBytes(kMiB);
    const std::string okHead = "HTTP/1.1 200 OK\r\n";
    const struct {
        const char* name;
        std::string sent;  // everything the server says before it closes
        std::string error;
    } cases[] = {
        {"half of the length it gave",
         okHead + "Content-Length: " + std::to_string(small.size()) + "\r\n\r\n" +
             small.substr(0, small.size() / 2),
         "Unable to send the request. CURLE_PARTIAL_FILE"},
        {"64 MiB less one byte",
         okHead + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" +
             big.substr(0, big.size() - 1),
         "Unable to send the request. CURLE_PARTIAL_FILE"},
        {"inside a chunk",
         okHead + "Transfer-Encoding: chunked\r\n\r\n" +
             Chunked(small, 64 * 1024, true).substr(0, small.size() / 2),
         "Unable to send the request. CURLE_PARTIAL_FILE"},
        {"every chunk but the last",
         okHead + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(small, 64 * 1024, false),
         "Unable to send the request. CURLE_PARTIAL_FILE"},
        {"inside the headers", okHead + "Content-Length: 100\r\nContent-Ty",
         "Unable to send the request. CURLE_PARTIAL_FILE"},
        {"before a byte", "", "Unable to send the request. CURLE_GOT_NOTHING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&c](RawConnection& connection) {
            std::string head;
            if (connection.ReadHead(head)) {
                connection.Send(c.sent);
            }
        });
        const Download download = Get(server.Url("/file.bin"));
        EXPECT_FALSE(download.ok);
        EXPECT_EQ(download.error, c.error);
        EXPECT_EQ(download.file.size(), 0u);
    }
}

TEST_F(HttpConnectBadInputTest, RedirectsAreFollowedButNotForever) {
    const struct {
        const char* name;
        // Where the server sends each path; a path without an entry gets the body "arrived".
        std::vector<std::pair<std::string, std::string>> moves;
        std::string error;  // empty: "arrived" is downloaded
    } cases[] = {
        {"a chain of three", {{"/a", "/b"}, {"/b", "/c"}, {"/c", "/d"}}, ""},
        {"back to itself", {{"/a", "/a"}}, "Unable to send the request. CURLE_TOO_MANY_REDIRECTS"},
        {"back and forth",
         {{"/a", "/b"}, {"/b", "/a"}},
         "Unable to send the request. CURLE_TOO_MANY_REDIRECTS"},
        // A server must not be able to hand out a file of the machine as its answer.
        {"to a local file",
         {{"/a", "file:///etc/hostname"}},
         "Unable to send the request. CURLE_UNSUPPORTED_PROTOCOL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&c](RawConnection& connection) {
            std::string head;
            if (!connection.ReadHead(head)) {
                return;
            }
            const std::string path = RawConnection::PathOf(head);
            for (const auto& [from, to] : c.moves) {
                if (from == path) {
                    connection.Send("HTTP/1.1 302 Found\r\nLocation: " + to +
                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    return;
                }
            }
            connection.Send(
                "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\narrived");
        });
        const Download download = Get(server.Url("/a"));
        EXPECT_EQ(download.error, c.error);
        EXPECT_EQ(download.ok, c.error.empty());
        EXPECT_EQ(download.file, c.error.empty() ? "arrived" : "");
        // A loop ends after a bounded number of requests, not when the time-out runs out.
        EXPECT_LE(server.Accepted(), 31);
    }
}

TEST_F(HttpConnectBadInputTest, MalformedUrlFailsBeforeAnythingIsSent) {
    RawHttpServer server([](RawConnection& connection) {
        std::string head;
        if (connection.ReadHead(head)) {
            connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    const std::string base = server.Url("");
    const std::string malformed = "Unable to send the request. CURLE_URL_MALFORMAT";
    const struct {
        const char* name;
        std::string url;
        std::string error;
    } cases[] = {
        {"empty", "", malformed},
        {"a scheme without a host", "https://", malformed},
        {"an open bracket", "https://[::1/x", malformed},
        {"a port out of range", "https://sec.localhost:70000/x", malformed},
        {"a blank in the path", base + "/a b", malformed},
        // A configuration's URL must not be able to add header lines of its own.
        {"a line break in the path", base + "/a\r\nX-Injected: 1", malformed},
        {"a scheme nothing speaks", "nosuch://127.0.0.1/x",
         "Unable to send the request. CURLE_UNSUPPORTED_PROTOCOL"},
        // Longer than libcurl takes: the option is refused and the request has no URL at all.
        {"nine megabytes long", base + "/" + std::string(9 * kMiB, 'u'), malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Download download = Get(c.url);
        EXPECT_FALSE(download.ok);
        EXPECT_EQ(download.error, c.error);
        EXPECT_EQ(download.file, "");
    }
    EXPECT_EQ(server.Accepted(), 0);
}

TEST_F(HttpConnectBadInputTest, FilePartThatVanishesBeforeSendingIsLeftOut) {
    const std::string folder = root_.DriveC() + "/Windows/Temp";
    const struct {
        const char* name;
        void (*change)(const std::string& hostPath);
        bool sent;
    } cases[] = {
        {"left as it was", [](const std::string&) {}, true},
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); }, false},
        {"replaced by a folder",
         [](const std::string& path) {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder + "/Vanish.zip");
        std::ofstream(folder + "/Vanish.zip", std::ios::binary) << "PK-archive";
        LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "thanks");
        CHttpConnect http(true, DefaultDeploymentSettings());
        http.OpenRequest(listener.Url("/failed"), CHttpConnect::kPost);
        http.AddFormField("computerName", "till");
        http.AddFileField("InstallInfo", "C:\\Windows\\Temp\\Vanish.zip");
        c.change(folder + "/Vanish.zip");
        ASSERT_TRUE(http.SendRequest()) << http.LastErrorText();
        EXPECT_EQ(http.LastErrorText(), "");
        const auto requests = listener.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string& body = requests[0].body;
        EXPECT_NE(body.find("name=\"computerName\"\r\n\r\ntill\r\n"), std::string::npos) << body;
        EXPECT_EQ(body.find("filename=\"Vanish.zip\"") != std::string::npos, c.sent) << body;
        EXPECT_EQ(body.find("PK-archive") != std::string::npos, c.sent) << body;
        EXPECT_TRUE(body.ends_with("--")) << body;
    }
}

}  // namespace
