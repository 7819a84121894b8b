// The HTTP request object: bodies byte for byte, its refusals, and error statuses as failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "net/http_connect.h"
#include "platform/files/file.h"
#include "tests/DiduzuVor/loopback_listener.h"
#include "tests/support/scratch.h"

namespace {

using testing_support::CapturedRequest;
using testing_support::LoopbackListener;
using testing_support::ReadFile;
using testing_support::Scratch;

using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kFormType = "application/x-www-form-urlencoded; charset=utf-8";
constexpr const char* kMultipartTypeStart = "multipart/form-data; charset=utf-8; boundary=";

class HttpConnectTest : public testing::Test {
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

    // Writes a file of the test's own and returns its path.
    std::string PutFile(const std::string& name, const std::string& bytes) {
        std::ofstream(root_.Dir() + "/" + name, std::ios::binary) << bytes;
        return root_.Dir() + "/" + name;
    }

    Scratch root_;
};

TEST_F(HttpConnectTest, FormBodyIsUrlEncodedByteForByte) {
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
    const std::string missingPath = root_.Dir() + "/missing.zip";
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
        const std::string boundary = type.substr(std::string(kMultipartTypeStart).size());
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
        expected += "--" + boundary + "--";
        EXPECT_EQ(request.body, expected);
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
             return http.SendRequest() && http.SendRequest();
         },
         "A request has already been made for this resource."},
        {"writing before any request",
         [](CHttpConnect& http, const std::string&, platform::File& file) {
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
        CHttpConnect http(true, DefaultDeploymentSettings());
        platform::File file;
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
        EXPECT_EQ(ReadFile(path), "");
        // The failed request may be tried again with the same object.
        EXPECT_FALSE(http.DownloadToFile(listener.Url("/file"), file));
        EXPECT_EQ(http.LastErrorText(), text);
        EXPECT_EQ(listener.Requests().size(), 2u);
    }
}

}  // namespace
