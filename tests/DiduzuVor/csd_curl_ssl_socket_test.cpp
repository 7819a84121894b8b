// The HTTPS client against loopback servers of the test's own: the server's identity over TLS,
// bodies and methods, the verbose log, transfer failures, the wait limit, transfers side by side,
// the version line.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "DiduzuVor/csd_curl_ssl_socket.h"
#include "DiduzuVor/curl_boost_category.h"
#include "tests/DiduzuVor/curl_outcome.h"
#include "tests/DiduzuVor/log_capture.h"
#include "tests/DiduzuVor/loopback_listener.h"
#include "tests/net/raw_http_server.h"
#include "tests/support/scratch.h"
#include "tests/support/test_certificates.h"

namespace {

using testing_support::ClosedLoopbackPort;
using testing_support::LogCapture;
using testing_support::LoopbackListener;
using testing_support::MakeTestCertificates;
using testing_support::Outcome;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::Scratch;
using testing_support::Send;
using testing_support::TestCertificates;
using testing_support::TlsFiles;

// The exact lines the client logs when host-name or peer checking is turned off; the last two
// checks expect each warning only in cases that turned its check off.
constexpr const char* kHostWarning = "WARINING: Disabling host name verifiation on remote host.";
constexpr const char* kPeerWarning =
    "WARINING: Disabling certificate verification on remote host - to enable please specify a "
    "root CA certificate";

TEST(CsdCurlSSLSocket, ServerIdentityIsCheckedUnlessTurnedOff) {
    Scratch scratch;
    std::filesystem::create_directories(scratch.Dir() + "/server");
    std::filesystem::create_directories(scratch.Dir() + "/other");
    // Two separate CAs are made in two folders; the server's certificate and key come from the
    // first, so the second CA cannot vouch for it.
    const TestCertificates certificates = MakeTestCertificates(scratch.Dir() + "/server");
    const std::string otherCa = MakeTestCertificates(scratch.Dir() + "/other").caFile;
    ASSERT_FALSE(certificates.caFile.empty() || otherCa.empty());
    const TlsFiles tls{certificates.certificate, certificates.key};
    // The server reads one request head, answers with a two-byte body and closes; passing the TLS
    // files makes it speak HTTPS.
    RawHttpServer server(
        [](RawConnection& connection) {
            std::string head;
            if (connection.ReadHead(head)) {
                connection.Send(
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            }
        },
        &tls);
    // A port of 0 means the server is not listening, and every case would fail for the wrong
    // reason.
    ASSERT_NE(server.Port(), 0);
    enum Trust { kServerCa, kOtherCa, kSystemStore };
    const struct {
        const char* name;
        const char* host;  // "other.localhost" is loopback too, but not in the certificate
        Trust trust;
        bool peerOff;
        bool hostOff;
        bool ok;
    } cases[] = {
        {"the server's CA", "sec.localhost", kServerCa, false, false, true},
        {"only the system's store", "sec.localhost", kSystemStore, false, false, false},
        {"another CA", "sec.localhost", kOtherCa, false, false, false},
        {"a name the certificate lacks", "other.localhost", kServerCa, false, false, false},
        {"the name unchecked", "other.localhost", kServerCa, false, true, true},
        {"the peer unchecked, the name still checked", "other.localhost", kOtherCa, true, false,
         false},
        {"the peer unchecked", "sec.localhost", kOtherCa, true, false, true},
        {"nothing checked", "other.localhost", kSystemStore, true, true, true},
    };
    // A new socket per case keeps a CA file or a disabled check from leaking into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CsdCurlSSLSocket socket;
        // With kSystemStore no CA file is set, so only the default trust store is used; those
        // cases expect failure, so the test CA must not be in that store.
        if (c.trust != kSystemStore) {
            socket.SetCAFile(c.trust == kServerCa ? certificates.caFile : otherCa);
        }
        // Turning off the peer check leaves the host-name check on, which is why the
        // other.localhost case with the peer check off still fails.
        if (c.peerOff) {
            socket.DisablePeerVerification();
        }
        if (c.hostOff) {
            socket.DisableHostVerification();
        }
        LogCapture log;
        const Outcome outcome =
            Send(socket, "https://" + std::string(c.host) + ":" + std::to_string(server.Port()) +
                             "/mkmi/eftpos/eftpos.aspx?app=setup");
        EXPECT_EQ(outcome.ok, c.ok) << outcome.result.message();
        if (c.ok) {
            EXPECT_EQ(outcome.response, "ok");
        } else {
            // Every failed check, of name or of peer, comes back as this one value, whose message
            // in CurlBoostCategory is CURLE_SSL_CACERT.
            EXPECT_EQ(outcome.result.value(), CURLE_PEER_FAILED_VERIFICATION);
            EXPECT_EQ(outcome.result.message(), "CURLE_SSL_CACERT");
            EXPECT_EQ(outcome.response, "");  // nothing of the server reached the caller
        }
        // Each warning is logged exactly when its check was turned off on the socket.
        EXPECT_EQ(log.Has(kPeerWarning), c.peerOff);
        EXPECT_EQ(log.Has(kHostWarning), c.hostOff);
    }
}

// Method 0 picks by the body, POST when it is non-empty and GET when empty; 2 forces POST even
// with an empty body, sending Content-Length 0; 1 gives GET with no Content-Length.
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
    // One socket is reused for all cases, so settings of one request must not affect the next.
    CsdCurlSSLSocket socket;
    for (const auto& c : cases) {
        // A new listener per case, so Requests() holds only this case's single request.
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
    // Each pass uses its own socket, so verbose from the first pass cannot carry into the second.
    for (const bool verbose : {true, false}) {
        CsdCurlSSLSocket socket;
        socket.SetVerbose(verbose);
        LogCapture log;
        const Outcome outcome = Send(socket, listener.Url("/v"), "REQUEST-MARKER");
        ASSERT_TRUE(outcome.ok) << outcome.result.message();
        // The number in brackets is libcurl's debug type: 0 for its text, 1 for headers received,
        // 2 for headers sent; body data is never logged, as the marker checks show.
        EXPECT_EQ(log.HasStartingWith("Curl [0] "), verbose);
        EXPECT_EQ(log.HasStartingWith("Curl [1] HTTP/1.1 200 Test"), verbose);
        EXPECT_EQ(log.HasStartingWith("Curl [2] POST /v HTTP/1.1"), verbose);
        EXPECT_FALSE(log.AnyContains("REQUEST-MARKER"));
        EXPECT_FALSE(log.AnyContains("RESPONSE-MARKER"));
        // Each libcurl line is logged without CR and without a trailing newline.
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
        // Each libcurl code is wrapped in CurlBoostCategory, and its message is the category's
        // name for that code.
        EXPECT_EQ(outcome.result, boost::system::error_code(c.code, CurlBoostCategory()));
        EXPECT_EQ(outcome.result.message(), CurlBoostCategory().message(c.code));
        // libcurl gave up by itself, well within the wait limit.
        EXPECT_TRUE(log.HasStartingWith("SendSync:  finished normally in "));
    }
}

// The wait limit is the request's time-out plus 5000 ms: 120000 gives 125000 and 1500 gives 6500.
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
    // The second value is the total time-out used when a request gives less than 1: 30000 + 5000 =
    // 35000 for both the 0 and the -3 cases.
    socket.SetTimeouts(8000, 30000);
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_TRUE(Send(socket, listener.Url("/"), {}, c.requestTimeoutMs).ok);
        EXPECT_TRUE(log.Has(c.line)) << c.requestTimeoutMs;
    }
}

// Holds the worker thread inside its first "Curl [" line until the caller has given up.
struct WorkerGate {
    // Guards both flags; the logging callback takes it for every line.
    std::mutex lock;
    std::condition_variable changed;
    // True until the first libcurl line has been held.
    bool armed = true;
    // Set by the caller's time-out line; the held worker waits for it.
    bool released = false;
};

// With a 1 ms request time-out the wait limit is 5001 ms; the gate keeps the worker inside its
// first libcurl line so the caller's wait runs out before libcurl can finish.
TEST(CsdCurlSSLSocket, CallerGivesUpAtTheWaitLimitAndTheWorkerCarriesOn) {
    LoopbackListener listener(LoopbackListener::Mode::kAnswer, 200, "later");
    CsdCurlSSLSocket socket;
    // Shared ownership lets the callback keep its own copy of the gate alive for as long as the
    // callback itself exists.
    auto gate = std::make_shared<WorkerGate>();
    LogCapture log([gate](const std::string& line) {
        std::unique_lock lock(gate->lock);
        if (line.starts_with("SendSync:  timed-out in ")) {
            gate->released = true;
            gate->changed.notify_all();
        } else if (line.starts_with("Curl [") && gate->armed) {
            // Only the worker logs libcurl's lines.
            gate->armed = false;
            // The wait releases the lock while blocked, so the caller's time-out line can take it,
            // set released and wake the worker.
            gate->changed.wait(lock, [&gate] { return gate->released; });
        }
    });
    const Outcome stuck = Send(socket, listener.Url("/"), {}, 1);
    EXPECT_FALSE(stuck.ok);
    EXPECT_EQ(stuck.result, boost::system::errc::make_error_code(boost::system::errc::timed_out));
    // These outputs have the values the test's Outcome starts with, showing that nothing from the
    // abandoned transfer was written into the caller's results.
    EXPECT_EQ(stuck.status, -7);
    EXPECT_EQ(stuck.response, "untouched");
    EXPECT_TRUE(log.Has("SendSync:  will wait for a maximum of 5001-ms"));
    EXPECT_TRUE(log.AnyContains("-seconds while waiting for cURL operation to finish..."));

    // The abandoned request is taken out and destroyed by the worker, which serves on.
    const Outcome next = Send(socket, listener.Url("/again"));
    // The same socket still completes a new request after the abandoned one.
    EXPECT_TRUE(next.ok) << next.result.message();
    EXPECT_EQ(next.response, "later");
}

TEST(CsdCurlSSLSocket, OneSlowTransferDoesNotHoldUpAnother) {
    // The silent listener holds the slow transfer open; the quick one answers at once.
    LoopbackListener silent(LoopbackListener::Mode::kSilent);
    LoopbackListener quick(LoopbackListener::Mode::kAnswer, 200, "quick");
    CsdCurlSSLSocket socket;
    std::atomic<bool> slowReturned{false};
    Outcome slow;
    std::thread slowCaller([&] {
        // A 60-second time-out is far beyond the test's run, so only Close below ends this
        // transfer.
        slow = Send(socket, silent.Url("/"), {}, 60000);
        slowReturned = true;
    });
    // Waiting for the slow transfer's connection makes sure both transfers are in flight together
    // before the fast one starts.
    ASSERT_TRUE(silent.WaitForPendingConnection(20000));
    const Outcome fast = Send(socket, quick.Url("/"));
    EXPECT_TRUE(fast.ok);
    EXPECT_EQ(fast.response, "quick");
    // The fast transfer has finished while the slow caller is still waiting.
    EXPECT_FALSE(slowReturned);
    silent.Close();  // resets the waiting connection, so the slow transfer ends now
    // The join makes the thread's write to slow visible before it is read below.
    slowCaller.join();
    EXPECT_FALSE(slow.ok);
}

TEST(CsdCurlSSLSocket, FirstClientLogsTheLibcurlVersionInUse) {
    // The threadsafe style runs the child as a fresh run of the test binary, so sockets made
    // earlier in this process do not count.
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
