// One HTTP request of the installer: URL, form fields, file parts and headers, sent over HTTPS.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DiduzuVor/csd_curl_ssl_socket.h"
#include "net/deployment_settings.h"
#include "net/request_body.h"
#include "platform/files/file.h"

class CHttpConnect {
public:
    enum RequestType : int { kGet = 1, kPost = 2, kPut = 3 };

    // Reads the deployment settings for the server checks and the download limit. The flag
    // turns host name checking off only where those settings already turn server checking off
    // (a lab); otherwise every request checks the server's certificate and name. Settings that
    // cannot work are logged, in plain words, before any request. Throws when the transport
    // cannot start.
    explicit CHttpConnect(bool disableHostVerification);
    CHttpConnect(bool disableHostVerification, const DeploymentSettings& settings);
    virtual ~CHttpConnect();
    CHttpConnect(const CHttpConnect&) = delete;
    CHttpConnect& operator=(const CHttpConnect&) = delete;

    // Stores the target and type (kGet, kPost, kPut); nothing else is reset.
    bool OpenRequest(const std::string& url, int requestType);
    bool AddFormField(const std::string& name, const std::string& value);
    // Without a content type, the one the classes root names for the file's extension, else
    // "application/octet-stream".
    bool AddFileField(const std::string& fieldName, const std::string& path,
                      const std::optional<std::string>& contentType = std::nullopt);
    bool AddHeader(const std::string& name, const std::string& value);
    // The most bytes the response body may have; the deployment's download limit until set. A
    // longer response fails the request with an error text that names the limit.
    void SetResponseLimit(std::size_t bytes) { transport_.SetResponseLimit(bytes); }

    // Builds a POST body, sends the request and keeps the response body. False with the error
    // text set when it cannot be sent, the server answers with status 400 or above, or the
    // response passes the limit.
    bool SendRequest();
    bool WriteResponseToFile(platform::File& file);
    // A GET whose body is written to the file at its position as it arrives, so that a file of
    // any size costs no more memory than a receive buffer; the response body stays empty. The
    // same checks as SendRequest hold (an error status's page never reaches the file). On any
    // failure the file is cut back to where it was: a failed download leaves no partial body.
    // A body that cannot be written fails with "Error writing to target file.".
    bool DownloadToFile(const std::string& url, platform::File& file);
    std::string LastErrorText() const { return errorText_; }
    // Whether the last request failed because its response passed the limit, announced or
    // arriving; its caller may have its own words for a resource that is too large.
    bool ResponseTooLarge() const { return responseTooLarge_; }

private:
    struct FilePart {
        std::string fieldName;
        std::string path;
        std::string contentType;
    };
    // SendRequest, with the body handed to the sink as it arrives when one is given.
    bool Send(CsdCurlSSLSocket::BodySink* sink);
    bool BuildFormBody(request_body::PageBuffer& body);
    bool BuildMultipartBody(request_body::PageBuffer& body);

    std::string errorText_;
    // Why no request can succeed as the deployment is set up; empty when one can.
    std::string settingsError_;
    unsigned pageSize_ = 4096;
    bool disableHostVerification_;
    CsdCurlSSLSocket transport_;
    int requestType_ = 0;
    bool requestMade_ = false;
    bool responseTooLarge_ = false;
    std::string response_;
    std::string url_;
    std::vector<std::string> headers_;
    std::vector<std::pair<std::string, std::string>> formFields_;
    std::vector<FilePart> fileParts_;
};
