// The HTTPS transport under load and against servers that go quiet: many callers at once, and
// connections that are accepted but never answered.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "DiduzuVor/csd_curl_ssl_socket.h"
#include "tests/DiduzuVor/log_capture.h"
#include "tests/net/raw_http_server.h"
#include "tests/support/setup_server.h"
#include "tests/support/temp_sysroot.h"

namespace {

using testing_support::LogCapture;
using testing_support::RawConnection;
using testing_support::RawHttpServer;
using testing_support::SetupServer;
using testing_support::TempSysroot;

// Holds what one SendSync call gave back: ok is its return value, result the error code it set,
// status the HTTP status, and response the body.
struct Outcome {
    bool ok = false;
    boost::system::error_code result;
    long status = 0;
    std::string response;
};

// Only the URL, the time-out in milliseconds and the output slots are filled; every other argument
// is left empty or zero.
Outcome Send(CsdCurlSSLSocket& socket, const std::string& url, int timeoutMs) {
    Outcome outcome;
    outcome.ok = socket.SendSync(url, {}, timeoutMs, {}, {}, outcome.response, outcome.result,
                                 outcome.status, {}, 0);
    return outcome;
}

TEST(TransportLoad, CallersOnManyThreadsAreEachServedTheirOwnAnswer) {
    TempSysroot root;
    SetupServer server(root.Dir());
    ASSERT_TRUE(server.Started()) << server.Output();
    constexpr int kThreads = 8;
    constexpr int kRequestsEach = 3;
    // Thread t's body is 1000 + 977·t copies of the letter t places after 'a'. So thread 0 gets
    // 1000 a's and thread 7 gets 7839 h's, each inside the same Installer element.
    const auto bodyOf = [](int thread) {
        // Each answer differs in length and content, so that a mix-up shows.
        return "<Installer version=\"2\">" + std::string(1000 + 977 * thread, 'a' + thread) +
               "</Installer>";
    };
    for (int i = 0; i < kThreads; ++i) {
        // Each body is stored under the name thread0 to thread7, which that thread's requests ask
        // for with app=.
        server.PutSetupConfig("", "thread" + std::to_string(i), bodyOf(i));
    }
    // The outer vector is sized before any thread starts and never resized. Thread i writes only
    // outcomes[i], so no element is touched by two threads.
    std::vector<std::vector<Outcome>> outcomes(kThreads);
    // Each thread builds its own socket first and then waits here, so all eight begin sending
    // together.
    std::latch start(kThreads);
    std::vector<std::thread> callers;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop variable changes. Everything else is captured by
        // reference and outlives the threads, since all of them are joined below.
        callers.emplace_back([&, i] {
            CsdCurlSSLSocket socket;
            socket.SetCAFile(server.CaFile());
            socket.SetVerbose(false);
            start.arrive_and_wait();
            for (int n = 0; n < kRequestsEach; ++n) {
                outcomes[i].push_back(Send(
                    socket, server.Url("/mkmi/eftpos/eftpos.aspx?app=thread" + std::to_string(i)),
                    20000));
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(outcomes[i].size(), static_cast<std::size_t>(kRequestsEach));
        for (const Outcome& outcome : outcomes[i]) {
            EXPECT_TRUE(outcome.ok) << "thread " << i << ": " << outcome.result.message();
            EXPECT_EQ(outcome.status, 200) << "thread " << i;
            // EXPECT_TRUE is used so that a mismatch reports the thread rather than printing
            // bodies of several kilobytes.
            EXPECT_TRUE(outcome.response == bodyOf(i)) << "thread " << i;
        }
    }
}

TEST(TransportLoad, ServerThatAcceptsAndFallsSilentEndsAtTheTimeOut) {
    // Either the server answers nothing after the request's head, or it promises 100 bytes of body
    // and sends ten. In both cases it then keeps the connection open.
    const struct {
        const char* name;
        std::string said;  // what the server says before it falls silent
    } cases[] = {
        {"nothing", ""},
        {"part of the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nten bytes!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&c](RawConnection& connection) {
            std::string head;
            // The connection is held only if the head was read and the words were sent.
            if (connection.ReadHead(head) && connection.Send(c.said)) {
                connection.HoldUntilClosed();
            }
        });
        CsdCurlSSLSocket socket;
        LogCapture log;
        const Outcome outcome = Send(socket, server.Url("/quiet"), 400);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.result.message(), "CURLE_OPERATION_TIMEDOUT");
        // Exactly one accepted connection shows the transport made no second attempt after the
        // time-out.
        EXPECT_EQ(server.Accepted(), 1);
        EXPECT_TRUE(log.Has("SendSync:  will wait for a maximum of 5400-ms"));
        // libcurl gave up by itself and said why, before the caller's own limit.
        EXPECT_TRUE(log.HasStartingWith("SendSync:  finished normally in "));
    }
}

}  // namespace
