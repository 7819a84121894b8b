// The HTTP request object: bodies byte for byte, its refusals, error statuses as failures, and
// downloads that stream to their file, cut short or over their limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/http_connect.h"
#include "platform/files/file.h"
#include "tests/DiduzuVor/loopback_listener.h"
#include "tests/net/raw_http_server.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::CapturedRequest;
using testing_support::LoopbackListener;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::ReadFile;
using testing_support::Scratch;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Content types are compared exactly; the multipart one ends in a boundary made for each request,
// so the tests read it back from the header.
constexpr const char* kFormType = "application/x-www-form-urlencoded; charset=utf-8";
constexpr const char* kMultipartTypeStart = "multipart/form-data; charset=utf-8; boundary=";

class HttpConnectTest : public testing::Test {
protected:
    // The request as the listener received it.
    CapturedRequest Post(const Fields& fields, const std::vector<std::string>& files = {}) {
        // Each call starts its own listener answering 200, so the only request it records is this
        // one.
        LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "thanks");
        CHttpConnect http(true, DefaultDeploymentSettings());
        EXPECT_TRUE(http.OpenRequest(listener.Url("/post"), CHttpConnect::kPost));
        for (const auto& [name, value] : fields) {
            EXPECT_TRUE(http.AddFormField(name, value));
        }
        for (const std::string& path : files) {
            // Every file goes under the field name InstallInfo with an explicit type, which the
            // expected part layout below relies on.
            EXPECT_TRUE(http.AddFileField("InstallInfo", path, "application/octet-stream"));
        }
        EXPECT_TRUE(http.SendRequest()) << http.LastErrorText();
        const auto requests = listener.Requests();
        // An empty capture when nothing arrived, so the callers' checks fail instead of reading
        // past the end.
        return requests.empty() ? CapturedRequest{} : requests.front();
    }

    // Writes a file of the test's own and returns its path.
    std::string PutFile(const std::string& name, const std::string& bytes) {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(root_.Dir() + "/" + name, std::ios::binary) << bytes;
        return root_.Dir() + "/" + name;
    }

    Scratch root_;
};

TEST_F(HttpConnectTest, FormBodyIsUrlEncodedByteForByte) {
    // Spaces become %20, not "+"; "&", "~", "*", "+" and "/" are encoded, while "-", "." and "_"
    // stay as they are; 0xE9 goes out as %E9, unconverted; empty names, empty values and CRLF are
    // kept. With no fields the body is empty and Content-Length is 0.
    const struct {
        Fields fields;
        std::string body;
    } cases[] = {
        {{{"a", "x y"}, {"b", "1&2"}}, "a=x%20y&b=1%262"},
        {{}, ""},
        {{{"name", "caf\xE9"}}, "name=caf%E9"},
        {{{"k~*", "-._~+/"}}, "k%7E%2A=-._%7E%2B%2F"},
        {{{"empty", ""}, {"", "v"}, {"last", "\r\n"}}, "empty=&=v&last=%0D%0A"},
    };
    for (const auto& c : cases) {
        const CapturedRequest request = Post(c.fields);
        EXPECT_EQ(request.RequestLine(), "POST /post HTTP/1.1");
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.Header("Content-Type"), kFormType);
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(c.body.size()));
    }
}

TEST_F(HttpConnectTest, MultipartBodyIsBuiltByteForByte) {
    // Binary bytes, a line break and something that looks like a delimiter, over several pages.
    const std::string archive = std::string("PK\x03\x04\0\r\n--x\xFF", 11) + std::string(9000, 'z');
    const std::string archivePath = PutFile("Marnock.zip", archive);
    const std::string emptyPath = PutFile("empty.txt", "");
    // Never created: the cases expect a missing file to be left out of the body while the rest is
    // still sent.
    const std::string missingPath = root_.Dir() + "/missing.zip";
    // Each expected file part has its own Content-Length header, and CRLF follows the bytes before
    // the next delimiter.
    const auto filePart = [](const std::string& boundary, const std::string& name,
                             const std::string& bytes) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"InstallInfo\"; " +
               "filename=\"" + name + "\"\r\nContent-Type: application/octet-stream\r\n" +
               "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes + "\r\n";
    };
    const auto field = [](const std::string& boundary, const std::string& name,
                          const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"\r\n\r\n" + value + "\r\n";
    };
    const struct {
        const char* name;
        Fields fields;
        std::vector<std::string> files;
        // The file parts expected in the body, in order, after all the form fields.
        std::vector<std::pair<std::string, std::string>> sent;  // file name, bytes
    } cases[] = {
        {"fields, an archive and a missing file",
         {{"setupVersion", "1.2.6.0"}, {"computerName", "till 1"}},
         {archivePath, missingPath},
         {{"Marnock.zip", archive}}},
        {"a missing file only", {{"a", "1"}}, {missingPath}, {}},
        {"an empty file", {}, {emptyPath}, {{"empty.txt", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CapturedRequest request = Post(c.fields, c.files);
        const std::string type = request.Header("Content-Type");
        ASSERT_TRUE(type.starts_with(kMultipartTypeStart)) << type;
        // The boundary is read from the header because it is made anew for each request.
        const std::string boundary = type.substr(std::string(kMultipartTypeStart).size());
        // The pattern is "-----=_", then three groups of eight hex digits, each of the first two
        // followed by one of . ! @ # $ - _ =, and finally "_=".
        EXPECT_TRUE(std::regex_match(
            boundary,
            std::regex(R"(-----=_[0-9a-f]{8}[.!@#$\-_=][0-9a-f]{8}[.!@#$\-_=][0-9a-f]{8}_=)")));
        std::string expected;
        for (const auto& [name, value] : c.fields) {
            expected += field(boundary, name, value);
        }
        for (const auto& [name, bytes] : c.sent) {
            expected += filePart(boundary, name, bytes);
        }
        // The closing delimiter ends the body with no CRLF after it.
        expected += "--" + boundary + "--";
        EXPECT_EQ(request.body, expected);
        // Content-Length must equal the exact built size, file bytes included.
        EXPECT_EQ(request.Header("Content-Length"), std::to_string(expected.size()));
    }
}

TEST_F(HttpConnectTest, MisuseIsRefusedWithItsOwnMessage) {
    LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "body");
    const struct {
        const char* name;
        bool (*act)(CHttpConnect& http, const std::string& url, platform::File& file);
        const char* text;
    } cases[] = {
        {"a PUT",
         [](CHttpConnect& http, const std::string& url, platform::File&) {
             http.OpenRequest(url, CHttpConnect::kPut);
             return http.SendRequest();
         },
         "This type of SendRequest() call cannot be used with a PUT action."},
        {"a second request",
         [](CHttpConnect& http, const std::string& url, platform::File&) {
             http.OpenRequest(url, CHttpConnect::kGet);
             // The second SendRequest runs only if the first succeeded; the expected text is the
             // refusal of the second.
             return http.SendRequest() && http.SendRequest();
         },
         "A request has already been made for this resource."},
        {"writing before any request",
         [](CHttpConnect& http, const std::string&, platform::File& file) {
             // The object has had no OpenRequest, so this case needs no URL.
             return http.WriteResponseToFile(file);
         },
         "No HTTP request is currently active."},
        {"writing to a file that is not open",
         [](CHttpConnect& http, const std::string& url, platform::File&) {
             platform::File closed;
             return http.DownloadToFile(url, closed);
         },
         "Error writing to target file."},
    };
    for (const auto& c : cases) {
        // A new object for each case, all against the same listener.
        CHttpConnect http(true, DefaultDeploymentSettings());
        platform::File file;
        // A file is opened for every case even though only the "writing before any request" case
        // uses it.
        ASSERT_TRUE(file.Open(root_.Dir() + "/out.txt", platform::kAccessWrite,
                              platform::Creation::kCreateAlways));
        EXPECT_FALSE(c.act(http, listener.Url("/"), file)) << c.name;
        EXPECT_EQ(http.LastErrorText(), c.text) << c.name;
    }
}

TEST_F(HttpConnectTest, ErrorStatusFailsNamingTheStatusAndWritesNothing) {
    const struct {
        int status;
        bool ok;
    } cases[] = {{200, true}, {399, true}, {400, false}, {404, false}, {450, false}, {503, false}};
    for (const auto& c : cases) {
        LoopbackListener listener(LoopbackListener::Mode::kAnswer, c.status, "server page");
        const std::string path = root_.Dir() + "/download.txt";
        platform::File file;
        ASSERT_TRUE(file.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways));
        CHttpConnect http(true, DefaultDeploymentSettings());
        EXPECT_EQ(http.DownloadToFile(listener.Url("/file"), file), c.ok) << c.status;
        if (c.ok) {
            EXPECT_EQ(ReadFile(path), "server page");
            continue;
        }
        const std::string text = http.LastErrorText();
        EXPECT_EQ(text, "The server answered the request with HTTP status " +
                            std::to_string(c.status) + ".");
        // Nothing of the server's error page may reach the file.
        EXPECT_EQ(ReadFile(path), "");
        // The failed request may be tried again with the same object.
        EXPECT_FALSE(http.DownloadToFile(listener.Url("/file"), file));
        EXPECT_EQ(http.LastErrorText(), text);
        // The second try sent a real request, so a failed request does not leave the object
        // refusing with "already been made".
        EXPECT_EQ(listener.Requests().size(), 2u);
    }
}

// The body goes to the file as it arrives, after what the file held before its position; a body
// that fails on its way is cut back off, whatever of it was already written.
TEST_F(HttpConnectTest, DownloadWritesAfterThePositionAndKeepsNothingOfAFailedBody) {
    // One MiB; the formula varies the bytes along the body, so a chunk written out of place or
    // twice changes what is compared.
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
            // The server reads the request head, then sends the case's whole answer as one string.
            if (connection.ReadHead(head)) {
                connection.Send(c.answer);
            }
        });
        const std::string path = root_.Dir() + "/download.bin";
        platform::File file;
        ASSERT_TRUE(file.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways));
        // "kept" sets the position to 4 before the download: a success must leave "kept" plus the
        // body, and a failure exactly "kept".
        ASSERT_TRUE(file.Write("kept"));
        CHttpConnect http(true, DefaultDeploymentSettings());
        // A limit of kBody lets exactly the whole body through; kBody - 1 is one byte short.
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
TEST_F(HttpConnectTest, DownloadReachesTheFileBeforeTheBodyHasAllArrived) {
    // Two halves of 512 KiB: the server sends the head and the first half, waits for the file to
    // reach half size, then sends the rest.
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
            // The error_code overload reports a file not yet there as an error instead of
            // throwing.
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
    // True only if the first half was on disk before the server sent the second.
    EXPECT_TRUE(seenOnDisk);
    // The whole body still arrives after the server's wait.
    EXPECT_EQ(ReadFile(path).size(), 2 * half.size());
}

}  // namespace
