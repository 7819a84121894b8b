// One request of the HTTPS client, sent and waited for, with everything it answers.
#pragma once

#include <boost/system/error_code.hpp>

#include <string>
#include <vector>

#include "DiduzuVor/csd_curl_ssl_socket.h"

namespace testing_support {

struct Outcome {
    bool ok = false;
    boost::system::error_code result;
    long status = -7;
    std::string response = "untouched";
};

inline Outcome Send(CsdCurlSSLSocket& socket, const std::string& url, const std::string& body = {},
                    int timeoutMs = 20000, const std::vector<std::string>& headers = {},
                    int method = 0) {
    Outcome outcome;
    outcome.ok = socket.SendSync(url, body, timeoutMs, {}, {}, outcome.response, outcome.result,
                                 outcome.status, headers, method);
    return outcome;
}

}  // namespace testing_support
