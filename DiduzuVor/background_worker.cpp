// The HTTPS client's worker: a libcurl multi handle pumped by one thread, fed through two queues.
#include "DiduzuVor/background_worker.h"

#include <openssl/ssl.h>
#include <sys/select.h>

#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>

#include "DiduzuVor/logging/log_stream.h"

namespace {

// How long select waits for socket activity; the loop wakes at least this often while
// transfers are open.
constexpr long kSelectSeconds = 1;

}  // namespace

using Worker = CsdCurlSSLSocket::BackgroundWorker;

std::shared_ptr<Worker> Worker::Instance() {
    // A static whose initialisation throws is initialised again on the next call.
    static const std::shared_ptr<Worker> worker = std::make_shared<Worker>();
    return worker;
}

Worker::LibraryStart::LibraryStart() {
    Kel::LogStream() << "using libCurl version [" << curl_version_info(CURLVERSION_NOW)->version
                     << "]";
    // OpenSSL 1.1 and later lock for itself, so no locking callbacks are installed; only the
    // library's own initialisation is left of that step.
    if (OPENSSL_init_ssl(0, nullptr) != 1) {
        throw std::runtime_error(
            "CsdCurlSSLSocket - BackgroundWorker - ERROR:  SSL_library_init() failed");
    }
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        throw std::runtime_error(
            "CsdCurlSSLSocket - BackgroundWorker - ERROR:  curl_global_init() failed");
    }
}

Worker::LibraryStart::~LibraryStart() {
    curl_global_cleanup();
}

Worker::BackgroundWorker() : multi_(curl_multi_init()) {
    if (!multi_) {
        throw std::runtime_error(
            "CsdCurlSSLSocket - BackgroundWorker - ERROR:  curl_multi_init() failed");
    }
    // Return only once the loop runs, so that the first request never waits on a thread that
    // is still starting.
    std::promise<void> running;
    std::future<void> started = running.get_future();
    thread_ = std::thread([this, &running] {
        running.set_value();
        Run(this);
    });
    started.wait();
}

Worker::~BackgroundWorker() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    // Requests still waiting for removal are released while libcurl is still initialised.
    std::vector<std::unique_ptr<CurlRequest>> removals;
    {
        std::lock_guard lock(queueLock_);
        removals.swap(removalQueue_);
        addQueue_.clear();
    }
    for (auto& request : removals) {
        curl_multi_remove_handle(multi_.get(), request->easy.get());
        request.reset();
    }
    multi_.reset();
}

void Worker::QueueAdd(CURL* easy) {
    std::lock_guard lock(queueLock_);
    addQueue_.push_back(easy);
}

void Worker::QueueRemoval(std::unique_ptr<CurlRequest> request) {
    std::lock_guard lock(queueLock_);
    removalQueue_.push_back(std::move(request));
}

void Worker::Run(BackgroundWorker* self) {
    if (self == nullptr) {
        throw std::runtime_error(
            "CsdCurlSSLSocket - BackgroundWorker::MainLoop() - the 'this' pointer is null!  "
            "Terminating application");
    }
    self->MainLoop();
}

void Worker::MainLoop() {
    try {
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        while (!stop_) {
            TakeQueues();
            long timeoutMs = -1;
            curl_multi_timeout(multi_.get(), &timeoutMs);
            if (timeoutMs != 0) {
                if (!WaitForSockets()) {
                    continue;
                }
            } else {
                Kel::LogStream() << "Curl timeout";
            }
            curl_multi_perform(multi_.get(), &running);
            CollectFinished();
        }
    } catch (const std::exception& error) {
        Kel::LogStream() << "ERROR:  std::exception caught in CsdCurlSSLSocket::MainLoop():  "
                         << error.what();
        throw;
    }
}

void Worker::TakeQueues() {
    std::vector<CURL*> adds;
    std::vector<std::unique_ptr<CurlRequest>> removals;
    {
        // Held only for the swap, never while libcurl runs.
        std::lock_guard lock(queueLock_);
        adds.swap(addQueue_);
        removals.swap(removalQueue_);
    }
    for (CURL* easy : adds) {
        curl_multi_add_handle(multi_.get(), easy);
    }
    for (auto& request : removals) {
        curl_multi_remove_handle(multi_.get(), request->easy.get());
        request.reset();
    }
}

bool Worker::WaitForSockets() {
    fd_set readSet;
    fd_set writeSet;
    fd_set errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    int highest = -1;
    curl_multi_fdset(multi_.get(), &readSet, &writeSet, &errorSet, &highest);
    if (highest == -1) {
        // Nothing to wait on: come back soon, so that newly queued handles start promptly.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    // A fixed wait rather than libcurl's: a new request queued meanwhile waits at most this long.
    timeval wait{kSelectSeconds, 0};
    return select(highest + 1, &readSet, &writeSet, &errorSet, &wait) != -1;
}

void Worker::CollectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CurlRequest* request = nullptr;
        if (curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request) != CURLE_OK ||
            request == nullptr) {
            continue;
        }
        request->result = message->data.result;
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &request->httpStatus);
        std::lock_guard lock(request->mutex);
        request->done = true;
        request->doneSignal.notify_all();
    }
}
