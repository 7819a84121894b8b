// The HTTP request object against servers that misbehave and input that is not what it should
// be: oversized and cut bodies, redirect loops, bodies past the limit, malformed URLs, file parts
// that vanish.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/http_connect.h"
#include "tests/DiduzuVor/loopback_listener.h"
#include "tests/net/http_bad_input_fixture.h"

namespace {

using testing_support::Chunked;
using testing_support::Download;
using testing_support::HttpConnectBadInputTest;
using testing_support::kMiB;
using testing_support::LoopbackListener;
using testing_support::PatternBytes;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::TlsFiles;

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

// How a redirect to a local file is refused. The Windows program's libcurl is built for HTTP and
// HTTPS alone and cannot read a location of the file scheme at all: it refuses it as malformed,
// before the request learns the scheme, so the failure names no scheme there. Linux's libcurl
// knows the scheme and refuses to follow it, and the failure says why.
std::string FileRedirectRefused(const std::string& detail) {
#ifdef _WIN32
    (void)detail;
    return "Unable to send the request. CURLE_URL_MALFORMAT";
#else
    return detail;
#endif
}

TEST_F(HttpConnectBadInputTest, RedirectsStayOnCheckedHttpsAndEnd) {
    const TlsFiles tls = ServerCertificate();
    // Where a redirect to plain HTTP lands: it must never be asked anything while the server is
    // checked.
    RawHttpServer plain([](RawConnection& connection) {
        std::string head;
        if (connection.ReadHead(head)) {
            connection.Send(
                "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nplain");
        }
    });
    const std::string refusedHttp =
        "Unable to send the request. CURLE_UNSUPPORTED_PROTOCOL: the server redirected the request "
        "to scheme \"http\"; only \"https\" redirects are followed while the server is checked.";
    const struct {
        const char* name;
        // Where the server sends each path; a path without an entry gets the body "arrived".
        std::vector<std::pair<std::string, std::string>> moves;
        bool verifyServer;
        std::string error;  // empty: the body is downloaded
        std::string body;   // what is downloaded then
        int plainRequests;  // how many requests the plain server gets
    } cases[] = {
        {"a chain of three", {{"/a", "/b"}, {"/b", "/c"}, {"/c", "/d"}}, true, "", "arrived", 0},
        {"back to itself",
         {{"/a", "/a"}},
         true,
         "Unable to send the request. CURLE_TOO_MANY_REDIRECTS",
         "",
         0},
        {"back and forth",
         {{"/a", "/b"}, {"/b", "/a"}},
         true,
         "Unable to send the request. CURLE_TOO_MANY_REDIRECTS",
         "",
         0},
        {"to plain http", {{"/a", plain.Url("/x")}}, true, refusedHttp, "", 0},
        {"to plain http after a hop",
         {{"/a", "/b"}, {"/b", plain.Url("/x")}},
         true,
         refusedHttp,
         "",
         0},
        // A lab checks nothing, so it loses nothing by following.
        {"to plain http in a lab", {{"/a", plain.Url("/x")}}, false, "", "plain", 1},
        {"to a local file in a lab",
         {{"/a", "file:///etc/hostname"}},
         false,
         FileRedirectRefused("Unable to send the request. CURLE_UNSUPPORTED_PROTOCOL: the server "
                             "redirected the request to scheme \"file\", which is not followed."),
         "",
         0},
        // A server must not be able to hand out a file of the machine as its answer.
        {"to a local file",
         {{"/a", "file:///etc/hostname"}},
         true,
         FileRedirectRefused("Unable to send the request. CURLE_UNSUPPORTED_PROTOCOL: the server "
                             "redirected the request to scheme \"file\"; only \"https\" "
                             "redirects are followed while the server is checked."),
         "",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(
            [&c](RawConnection& connection) {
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
            },
            &tls);
        ASSERT_NE(server.Port(), 0);
        const int plainBefore = plain.Accepted();
        DeploymentSettings settings = DefaultDeploymentSettings();
        settings.caFile = caFile_;
        settings.verifyServer = c.verifyServer;
        const Download download = Get(server.Url("/a"), settings);
        EXPECT_EQ(download.error, c.error);
        EXPECT_EQ(download.ok, c.error.empty());
        EXPECT_EQ(download.file, c.body);
        EXPECT_EQ(plain.Accepted() - plainBefore, c.plainRequests);
        // A loop ends after a bounded number of requests, not when the time-out runs out.
        EXPECT_LE(server.Accepted(), 31);
    }
}

TEST_F(HttpConnectBadInputTest, ResponsePastTheLimitFailsNamingTheLimit) {
    constexpr std::size_t kLimit = kMiB;
    const std::string body = PatternBytes(kLimit + 1);
    const std::string atLimit = body.substr(0, kLimit);
    const std::string okHead = "HTTP/1.1 200 OK\r\n";
    const std::string over =
        "Unable to send the request. CURLE_FILESIZE_EXCEEDED: the response is larger than the "
        "limit of 1048576 bytes.";
    // A body that never ends, in chunks of 64 KiB; the server gives up after 256 MiB, so that
    // a client without a limit shows as a failed test rather than a full memory.
    const auto endless = [](RawConnection& connection) {
        const std::string chunk = Chunked(PatternBytes(64 * 1024), 64 * 1024, false);
        for (int i = 0; i < 4096 && connection.Send(chunk); ++i) {
        }
    };
    const struct {
        const char* name;
        std::string head;
        std::string sent;
        bool endless;
        bool limitFromSettings;  // the deployment's download limit rather than the caller's
        std::string error;
        std::string kept;
    } cases[] = {
        {"exactly the limit", okHead + "Content-Length: 1048576\r\n\r\n", atLimit, false, false, "",
         atLimit},
        {"exactly the limit, no length", okHead + "Connection: close\r\n\r\n", atLimit, false,
         false, "", atLimit},
        {"one byte over", okHead + "Content-Length: 1048577\r\n\r\n", body, false, false, over, ""},
        {"one byte over, the deployment's limit", okHead + "Content-Length: 1048577\r\n\r\n", body,
         false, true, over, ""},
        {"one byte over, no length", okHead + "Connection: close\r\n\r\n", body, false, false, over,
         ""},
        {"one byte over, chunked", okHead + "Transfer-Encoding: chunked\r\n\r\n",
         Chunked(body, 64 * 1024, true), false, false, over, ""},
        {"endless chunked body", okHead + "Transfer-Encoding: chunked\r\n\r\n", "", true, false,
         over, ""},
        {"a huge length and a short body", okHead + "Content-Length: 1099511627776\r\n\r\n",
         "short", false, false, over, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&c, &endless](RawConnection& connection) {
            std::string head;
            if (connection.ReadHead(head)) {
                connection.Send(c.head);
                if (c.endless) {
                    endless(connection);
                } else {
                    connection.Send(c.sent);
                }
            }
        });
        DeploymentSettings settings = DefaultDeploymentSettings();
        std::optional<std::size_t> limit = kLimit;
        if (c.limitFromSettings) {
            settings.downloadLimit = kLimit;
            limit.reset();
        }
        const Download download = Get(server.Url("/big.bin"), settings, limit);
        EXPECT_EQ(download.error, c.error);
        EXPECT_EQ(download.ok, c.error.empty());
        EXPECT_TRUE(download.file == c.kept) << download.file.size() << " bytes";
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
    const std::string folder = root_.Dir();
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
        http.AddFileField("InstallInfo", folder + "/Vanish.zip");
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
