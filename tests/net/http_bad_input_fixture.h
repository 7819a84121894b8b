// The HTTP request object's tests against misbehaving servers: bodies of a pattern that shows a
// lost or repeated block, chunked encoding, and a download into a file of the test's own corner.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_connect.h"
#include "platform/files/file.h"
#include "tests/net/raw_http_server.h"
#include "tests/support/scratch.h"
#include "tests/support/test_certificates.h"

namespace testing_support {

inline constexpr std::size_t kMiB = 1024 * 1024;

// Bytes that differ from one position to the next, so that a lost, repeated or reordered block
// shows; cheap enough to make 64 MiB of under the sanitizers.
inline std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x9E3779B9u;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The body in chunks of the size; with `finish` the closing zero chunk follows.
inline std::string Chunked(std::string_view body, std::size_t chunk, bool finish) {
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
inline std::string ReadWhole(const std::string& path) {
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
    Download Get(const std::string& url,
                 const DeploymentSettings& settings = DefaultDeploymentSettings(),
                 std::optional<std::size_t> limit = std::nullopt) {
        const std::string path = root_.Dir() + "/download.bin";
        Download result;
        {
            platform::File file;
            EXPECT_TRUE(file.Open(path, platform::kAccessWrite, platform::Creation::kCreateAlways));
            CHttpConnect http(true, settings);
            if (limit) {
                http.SetResponseLimit(*limit);
            }
            result.ok = http.DownloadToFile(url, file);
            result.error = http.LastErrorText();
        }
        result.file = ReadWhole(path);
        return result;
    }

    // A server certificate for sec.localhost and the CA file that vouches for it.
    TlsFiles ServerCertificate() {
        const std::string folder = root_.Dir() + "/tls";
        std::filesystem::create_directories(folder);
        const TestCertificates certificates = MakeTestCertificates(folder);
        caFile_ = certificates.caFile;
        return {certificates.certificate, certificates.key};
    }

    Scratch root_;
    std::string caFile_;
};

}  // namespace testing_support
