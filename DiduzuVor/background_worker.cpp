// The HTTPS client's worker: a libcurl multi handle pumped by one thread, fed through two queues.
#include "DiduzuVor/background_worker.h"

#include <openssl/ssl.h>

#include <exception>
#include <future>
#include <stdexcept>
#include <string>

#include "DiduzuVor/logging/log_stream.h"

namespace {

// The longest the loop waits for socket activity; it wakes at least this often. A request
// queued meanwhile wakes it at once.
constexpr int kLongestWaitMs = 1000;

// The scheme of an address, lower-cased: "http" of "HTTP://host/".
std::string SchemeOf(const char* url) {
    std::string scheme;
    if (url == nullptr) {
        return scheme;
    }
    for (const char* at = url; *at != '\0' && *at != ':'; ++at) {
        const char c = *at;
        scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return scheme;
}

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
    curl_multi_wakeup(multi_.get());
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
    {
        std::lock_guard lock(queueLock_);
        addQueue_.push_back(easy);
    }
    // libcurl allows this from any thread; the loop takes the queue on its next pass, now.
    curl_multi_wakeup(multi_.get());
}

void Worker::QueueRemoval(std::unique_ptr<CurlRequest> request) {
    {
        std::lock_guard lock(queueLock_);
        removalQueue_.push_back(std::move(request));
    }
    // An abandoned transfer may still be receiving: take it out before it takes more.
    curl_multi_wakeup(multi_.get());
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
                WaitForActivity();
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

void Worker::WaitForActivity() {
    // Waits on every socket of the open transfers, for libcurl's own time-out when that is
    // sooner, and returns early when a caller queues something (curl_multi_wakeup).
    int ready = 0;
    curl_multi_poll(multi_.get(), nullptr, 0, kLongestWaitMs, &ready);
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
        if (request->overLimit) {
            // The body writer refused more than the limit: the same failure as a body whose
            // announced length passed it.
            request->result = CURLE_FILESIZE_EXCEEDED;
        } else if (request->result == CURLE_UNSUPPORTED_PROTOCOL) {
            // After a redirect, the refused protocol is the one the server sent the request to.
            long redirects = 0;
            char* where = nullptr;
            if (curl_easy_getinfo(message->easy_handle, CURLINFO_REDIRECT_COUNT, &redirects) ==
                    CURLE_OK &&
                redirects > 0 &&
                curl_easy_getinfo(message->easy_handle, CURLINFO_EFFECTIVE_URL, &where) ==
                    CURLE_OK) {
                request->refusedScheme = SchemeOf(where);
            }
        }
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &request->httpStatus);
        std::lock_guard lock(request->mutex);
        request->done = true;
        request->doneSignal.notify_all();
    }
}
