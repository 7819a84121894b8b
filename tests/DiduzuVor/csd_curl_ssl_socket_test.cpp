// The HTTPS client against plain loopback listeners of the test's own: bodies and methods, the
// verbose log, transfer failures, the wait limit, transfers side by side, the version line.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "DiduzuVor/csd_curl_ssl_socket.h"
#include "DiduzuVor/curl_boost_category.h"
#include "tests/DiduzuVor/curl_outcome.h"
#include "tests/DiduzuVor/log_capture.h"
#include "tests/DiduzuVor/loopback_listener.h"

namespace {

using testing_support::ClosedLoopbackPort;
using testing_support::LogCapture;
using testing_support::LoopbackListener;
using testing_support::Outcome;
using testing_support::Send;

TEST(CsdCurlSSLSocket, RequestBodyAndMethodReachTheServerAsGiven) {
    const struct {
        const char* body;
        int method;
        const char* requestLine;
        const char* contentLength;
    } cases[] = {
        {"a=1&b=2", 0, "POST /form HTTP/1.1", "7"}, {"", 2, "POST /form HTTP/1.1", "0"},
        {"x", 2, "POST /form HTTP/1.1", "1"},       {"", 1, "GET /form HTTP/1.1", ""},
        {"", 0, "GET /form HTTP/1.1", ""},
    };
    CsdCurlSSLSocket socket;
    for (const auto& c : cases) {
        LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "done");
        const Outcome outcome =
            Send(socket, listener.Url("/form"), c.body, 20000, {"X-Marker: one two"}, c.method);
        EXPECT_TRUE(outcome.ok) << outcome.result.message();
        EXPECT_EQ(outcome.response, "done");
        const auto requests = listener.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].RequestLine(), c.requestLine);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].Header("Content-Length"), c.contentLength);
        EXPECT_EQ(requests[0].Header("X-Marker"), "one two");
    }
}

TEST(CsdCurlSSLSocket, VerboseLogsTextAndHeadersButNeverBodies) {
    LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "RESPONSE-MARKER");
    for (const bool verbose : {true, false}) {
        CsdCurlSSLSocket socket;
        socket.SetVerbose(verbose);
        LogCapture log;
        const Outcome outcome = Send(socket, listener.Url("/v"), "REQUEST-MARKER");
        ASSERT_TRUE(outcome.ok) << outcome.result.message();
        EXPECT_EQ(log.HasStartingWith("Curl [0] "), verbose);
        EXPECT_EQ(log.HasStartingWith("Curl [1] HTTP/1.1 200 Test"), verbose);
        EXPECT_EQ(log.HasStartingWith("Curl [2] POST /v HTTP/1.1"), verbose);
        EXPECT_FALSE(log.AnyContains("REQUEST-MARKER"));
        EXPECT_FALSE(log.AnyContains("RESPONSE-MARKER"));
        for (const std::string& line : log.Lines()) {
            if (line.starts_with("Curl [")) {
                EXPECT_EQ(line.find('\r'), std::string::npos) << line;
                EXPECT_FALSE(line.ends_with("\n")) << line;
                EXPECT_NE(line[7], '\n') << line;
            }
        }
    }
}

TEST(CsdCurlSSLSocket, TransferFailuresNameTheirCause) {
    LoopbackListener silent(LoopbackListener::Mode::kSilent);
    const struct {
        const char* name;
        std::string url;
        int timeoutMs;
        int code;
    } cases[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/", 20000,
         CURLE_COULDNT_CONNECT},
        {"no answer in time", silent.Url("/"), 300, CURLE_OPERATION_TIMEDOUT},
        {"no such scheme", "nosuch://127.0.0.1/", 20000, CURLE_UNSUPPORTED_PROTOCOL},
    };
    CsdCurlSSLSocket socket;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const Outcome outcome = Send(socket, c.url, {}, c.timeoutMs);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.result, boost::system::error_code(c.code, CurlBoostCategory()));
        EXPECT_EQ(outcome.result.message(), CurlBoostCategory().message(c.code));
        // libcurl gave up by itself, well within the wait limit.
        EXPECT_TRUE(log.HasStartingWith("SendSync:  finished normally in "));
    }
}

TEST(CsdCurlSSLSocket, WaitLimitIsTheLibcurlTimeoutPlusFiveSeconds) {
    LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "ok");
    const struct {
        int requestTimeoutMs;
        const char* line;
    } cases[] = {
        {120000, "SendSync:  will wait for a maximum of 125000-ms"},
        {1500, "SendSync:  will wait for a maximum of 6500-ms"},
        // Below 1 libcurl uses the client's total time-out, and so does the wait.
        {0, "SendSync:  will wait for a maximum of 35000-ms"},
        {-3, "SendSync:  will wait for a maximum of 35000-ms"},
    };
    CsdCurlSSLSocket socket;
    socket.SetTimeouts(8000, 30000);
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_TRUE(Send(socket, listener.Url("/"), {}, c.requestTimeoutMs).ok);
        EXPECT_TRUE(log.Has(c.line)) << c.requestTimeoutMs;
    }
}

// Holds the worker thread inside its first "Curl [" line until the caller has given up.
struct WorkerGate {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = true;
    bool released = false;
};

TEST(CsdCurlSSLSocket, CallerGivesUpAtTheWaitLimitAndTheWorkerCarriesOn) {
    LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "later");
    CsdCurlSSLSocket socket;
    auto gate = std::make_shared<WorkerGate>();
    LogCapture log([gate](const std::string& line) {
        std::unique_lock lock(gate->lock);
        if (line.starts_with("SendSync:  timed-out in ")) {
            gate->released = true;
            gate->changed.notify_all();
        } else if (line.starts_with("Curl [") && gate->armed) {
            // Only the worker logs libcurl's lines.
            gate->armed = false;
            gate->changed.wait(lock, [&gate] { return gate->released; });
        }
    });
    const Outcome stuck = Send(socket, listener.Url("/"), {}, 1);
    EXPECT_FALSE(stuck.ok);
    EXPECT_EQ(stuck.result, boost::system::errc::make_error_code(boost::system::errc::timed_out));
    EXPECT_EQ(stuck.status, -7);
    EXPECT_EQ(stuck.response, "untouched");
    EXPECT_TRUE(log.Has("SendSync:  will wait for a maximum of 5001-ms"));
    EXPECT_TRUE(log.AnyContains("-seconds while waiting for cURL operation to finish..."));

    // The abandoned request is taken out and destroyed by the worker, which serves on.
    const Outcome next = Send(socket, listener.Url("/again"));
    EXPECT_TRUE(next.ok) << next.result.message();
    EXPECT_EQ(next.response, "later");
}

TEST(CsdCurlSSLSocket, OneSlowTransferDoesNotHoldUpAnother) {
    LoopbackListener silent(LoopbackListener::Mode::kSilent);
    LoopbackListener quick(LoopbackListener::Mode::kAnswer, 200, "quick");
    CsdCurlSSLSocket socket;
    std::atomic<bool> slowReturned{false};
    Outcome slow;
    std::thread slowCaller([&] {
        slow = Send(socket, silent.Url("/"), {}, 60000);
        slowReturned = true;
    });
    ASSERT_TRUE(silent.WaitForPendingConnection(20000));
    const Outcome fast = Send(socket, quick.Url("/"));
    EXPECT_TRUE(fast.ok);
    EXPECT_EQ(fast.response, "quick");
    EXPECT_FALSE(slowReturned);
    silent.Close();  // resets the waiting connection, so the slow transfer ends now
    slowCaller.join();
    EXPECT_FALSE(slow.ok);
}

TEST(CsdCurlSSLSocket, FirstClientLogsTheLibcurlVersionInUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process, so that this client really is the first.
    EXPECT_EXIT(
        {
            LogCapture log;
            CsdCurlSSLSocket socket;
            const std::string line = "using libCurl version [" +
                                     std::string(curl_version_info(CURLVERSION_NOW)->version) + "]";
            std::_Exit(log.Has(line) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
