// The HTTP request object against redirects over TLS, with a certificate that the setup web
// service's initialisation makes (a Linux program): they stay on checked HTTPS and end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_connect.h"
#include "tests/net/http_bad_input_fixture.h"

namespace {

using testing_support::Download;
using testing_support::HttpConnectBadInputTest;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::TlsFiles;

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
         "Unable to send the request. CURLE_UNSUPPORTED_PROTOCOL: the server redirected the "
         "request to scheme \"file\", which is not followed.",
         "",
         0},
        // A server must not be able to hand out a file of the machine as its answer.
        {"to a local file",
         {{"/a", "file:///etc/hostname"}},
         true,
         "Unable to send the request. CURLE_UNSUPPORTED_PROTOCOL: the server redirected the "
         "request to scheme \"file\"; only \"https\" redirects are followed while the server is "
         "checked.",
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

}  // namespace
