// One transfer of the HTTPS client, and the owning handles of the libcurl objects it holds.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "DiduzuVor/csd_curl_ssl_socket.h"

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Created by SendSync, destroyed by the worker once the caller has handed it back. The easy
// handle's private pointer and the write callback's data pointer are this request.
struct CsdCurlSSLSocket::CurlRequest {
    CurlRequest() : easy(curl_easy_init()) {}
    // Removal from the multi handle is the worker's job; the list must outlive the easy handle's
    // last use, so it goes after it.
    ~CurlRequest() {
        easy.reset();
        headers.reset();
    }
    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;

    // Appends a complete header line; false when libcurl could not.
    bool AppendHeader(const std::string& line) {
        curl_slist* head = curl_slist_append(headers.get(), line.c_str());
        if (head == nullptr) {
            return false;
        }
        // The first append makes the list; later ones return the same head.
        headers.release();
        headers.reset(head);
        return true;
    }

    CurlEasyPtr easy;
    CurlSlistPtr headers;
    CURLcode result = CURLE_OK;
    std::string response;
    // The most body bytes the caller takes; one more ends the transfer.
    std::size_t responseLimit = 0;
    std::size_t received = 0;  // body bytes taken so far, in memory or by the sink
    bool overLimit = false;
    bool reserved = false;  // room for the body was asked for once
    // Where the body goes instead of the response, once its status is known to be below 400.
    // The caller clears it, under sinkMutex, when it stops waiting before the transfer ends.
    BodySink* sink = nullptr;
    std::mutex sinkMutex;
    bool bodyRouted = false;  // whether the body goes to the sink was decided at its first bytes
    bool bodyToSink = false;
    // Where a refused redirect would have gone: only its scheme is kept, as the address may
    // carry a terminal's access key.
    std::string refusedScheme;
    bool httpsRedirectsOnly = true;  // what the client allowed, for the refusal's wording
    std::string body;
    std::string clientCertificateText;
    std::string clientKeyText;
    int timeoutMs = 0;  // 0: the client's total time-out
    bool logTlsErrors = false;
    long httpStatus = 0;

    // Guards done; the caller holds it from before queuing until its wait is over.
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
};
