// The one thread of the process that drives every transfer of the HTTPS client.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DiduzuVor/curl_request.h"

class CsdCurlSSLSocket::BackgroundWorker {
public:
    // The process-wide worker, started on first use. A start that throws leaves nothing behind,
    // and the next call tries again.
    static std::shared_ptr<BackgroundWorker> Instance();

    // Throws std::runtime_error when libcurl or the TLS library cannot start.
    BackgroundWorker();
    // Stops the loop (within one pass) and releases every request still waiting for removal.
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    // A configured easy handle, to be added to the multi handle by the worker.
    void QueueAdd(CURL* easy);
    // A request its caller has done with: the worker takes it out of the multi handle (which
    // aborts a transfer still running) and destroys it.
    void QueueRemoval(std::unique_ptr<CurlRequest> request);

private:
    // The TLS library and libcurl's global state, cleaned up when the worker goes (or when a
    // later step of its start fails).
    struct LibraryStart {
        LibraryStart();
        ~LibraryStart();
        LibraryStart(const LibraryStart&) = delete;
        LibraryStart& operator=(const LibraryStart&) = delete;
    };

    static void Run(BackgroundWorker* self);
    void MainLoop();
    void TakeQueues();
    // Waits for socket activity, libcurl's time-out, a queued request or at most a second.
    void WaitForActivity();
    void CollectFinished();

    LibraryStart libraries_;
    CurlMultiPtr multi_;
    std::atomic<bool> stop_{false};
    std::mutex queueLock_;
    std::vector<CURL*> addQueue_;
    std::vector<std::unique_ptr<CurlRequest>> removalQueue_;
    std::thread thread_;  // last: it starts once everything above exists
};
