// The "cURL" error category: the symbolic name of each libcurl result code.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "DiduzuVor/curl_boost_category.h"

namespace {

// The header's own constant beside its spelling, so that a name in the wrong row shows.
#define CODE(name) \
    { static_cast<int>(name), #name }

TEST(CurlBoostCategory, NamesEachResultCodeAsTheHeaderSpellsIt) {
    // Each row pairs the value from curl.h with the macro's own spelling, so a name in the wrong
    // row of the category's table fails on that row.
    const struct {
        int value;
        const char* name;
    } cases[] = {
        CODE(CURLE_OK),
        CODE(CURLE_UNSUPPORTED_PROTOCOL),
        CODE(CURLE_URL_MALFORMAT),
        CODE(CURLE_NOT_BUILT_IN),
        CODE(CURLE_COULDNT_RESOLVE_HOST),
        CODE(CURLE_COULDNT_CONNECT),
        CODE(CURLE_FTP_WEIRD_SERVER_REPLY),
        CODE(CURLE_FTP_ACCEPT_TIMEOUT),
        CODE(CURLE_OBSOLETE16),
        CODE(CURLE_PARTIAL_FILE),
        CODE(CURLE_HTTP_RETURNED_ERROR),
        CODE(CURLE_WRITE_ERROR),
        CODE(CURLE_READ_ERROR),
        CODE(CURLE_OUT_OF_MEMORY),
        CODE(CURLE_OPERATION_TIMEDOUT),
        CODE(CURLE_RANGE_ERROR),
        CODE(CURLE_SSL_CONNECT_ERROR),
        CODE(CURLE_ABORTED_BY_CALLBACK),
        CODE(CURLE_TOO_MANY_REDIRECTS),
        CODE(CURLE_TELNET_OPTION_SYNTAX),
        CODE(CURLE_GOT_NOTHING),
        CODE(CURLE_SEND_ERROR),
        CODE(CURLE_RECV_ERROR),
        CODE(CURLE_SSL_CERTPROBLEM),
        CODE(CURLE_SSL_CACERT),
        CODE(CURLE_BAD_CONTENT_ENCODING),
        CODE(CURLE_FILESIZE_EXCEEDED),
        CODE(CURLE_TFTP_NOSUCHUSER),
        CODE(CURLE_SSL_CACERT_BADFILE),
        CODE(CURLE_AGAIN),
        CODE(CURLE_SSL_ISSUER_ERROR),
        CODE(CURLE_CHUNK_FAILED),
        CODE(CURLE_NO_CONNECTION_AVAILABLE),
        CODE(CURLE_SSL_PINNEDPUBKEYNOTMATCH),
        CODE(CURLE_SSL_INVALIDCERTSTATUS),
        // Numbers the libcurl in use has renamed since; the names stay those of 7.46.
        {51, "CURLE_PEER_FAILED_VERIFICATION"},
        {62, "CURLE_LDAP_INVALID_URL"},
        {75, "CURLE_CONV_FAILED"},
        {76, "CURLE_CONV_REQD"},
    };
    for (const auto& c : cases) {
        // The name is checked both from the category and through a boost error_code bound to it;
        // streaming the value shows which row failed.
        EXPECT_EQ(CurlBoostCategory().message(c.value), c.name) << c.value;
        EXPECT_EQ(boost::system::error_code(c.value, CurlBoostCategory()).message(), c.name);
    }
}

TEST(CurlBoostCategory, EveryCodeUpToNinetyOneHasItsOwnName) {
    std::set<std::string> names;
    // Every value from 0 to 91 inclusive must get a CURLE_ name, and a failed set insert marks a
    // name given to two values, gaps and obsolete slots included.
    for (int value = 0; value <= 91; ++value) {
        const std::string name = CurlBoostCategory().message(value);
        EXPECT_TRUE(name.starts_with("CURLE_")) << value << " " << name;
        EXPECT_TRUE(names.insert(name).second) << value << " repeats " << name;
    }
}

TEST(CurlBoostCategory, CodesOutsideTheTableAndTheCategoryName) {
    // The one text given to every value that has no name of its own.
    const std::string unknown = "unknown cURL error code - refer to <curl.h> for more information";
    // 92 lies just past the named range and -1 and 1000 far outside it; CURLE_HTTP2_STREAM is
    // defined by the header, yet it also gets the fallback text.
    for (const int value : {92, -1, 1000, static_cast<int>(CURLE_HTTP2_STREAM)}) {
        EXPECT_EQ(CurlBoostCategory().message(value), unknown) << value;
    }
    EXPECT_STREQ(CurlBoostCategory().name(), "cURL");
    // Both calls return the same category object.
    EXPECT_EQ(&CurlBoostCategory(), &CurlBoostCategory());
}

}  // namespace
