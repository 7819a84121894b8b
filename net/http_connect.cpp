// The HTTP request object: collects a request, builds its body, sends it and keeps the answer.
#include "net/http_connect.h"

#include <cstdint>

#include "DiduzuVor/curl_boost_category.h"
#include "DiduzuVor/logging/log_stream.h"
#include "net/file_content_type.h"
#include "platform/base/paths.h"

namespace {

// Every request may take this long in libcurl; the client's own time-outs are below.
constexpr int kRequestTimeoutMs = 120000;
constexpr int kConnectTimeoutMs = 40000;
constexpr int kTotalTimeoutMs = 40000;
constexpr std::size_t kReadBlock = 4096;
constexpr std::int64_t kLargestFilePart = 0x100000000;  // 4 GiB and more is skipped

// Text after the last path separator; a host path handed in has "/" where Windows has "\".
std::string FileNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Writes a body to an open file as it arrives, and remembers whether any write failed.
class FileSink : public CsdCurlSSLSocket::BodySink {
public:
    explicit FileSink(platform::File& file) : file_(file) {}
    bool Take(const char* data, std::size_t size) override {
        // A write that fails may still have put part of its bytes in the file.
        touched_ = true;
        if (!file_.Write(data, size)) {
            failed_ = true;
            return false;
        }
        return true;
    }
    bool Failed() const { return failed_; }
    bool Touched() const { return touched_; }

private:
    platform::File& file_;
    bool failed_ = false;
    bool touched_ = false;
};

}  // namespace

CHttpConnect::CHttpConnect(bool disableHostVerification)
    : CHttpConnect(disableHostVerification, LoadDeploymentSettings()) {}

CHttpConnect::CHttpConnect(bool disableHostVerification, const DeploymentSettings& settings)
    : disableHostVerification_(disableHostVerification) {
    transport_.SetTimeouts(kConnectTimeoutMs, kTotalTimeoutMs);
    transport_.SetResponseLimit(settings.downloadLimit);
    for (const std::string& problem : settings.problems) {
        Kel::LogStream() << problem;
    }
    const std::string caProblem = CaFileProblem(settings.caFile);
    if (!caProblem.empty()) {
        Kel::LogStream() << caProblem;
        // With checking on, the TLS library would refuse the file on every request and say no
        // more than CURLE_SSL_CACERT_BADFILE; the request fails with the reason instead.
        if (settings.verifyServer) {
            settingsError_ = caProblem;
        }
    }
    if (!settings.caFile.empty()) {
        // A path that cannot be mapped is handed on as written: libcurl then fails to load it
        // and the request fails, rather than trusting more than was configured.
        const std::string hostPath = platform::ToHostPath(settings.caFile);
        transport_.SetCAFile(hostPath.empty() ? settings.caFile : hostPath);
    }
    // Every caller asks for host names to go unchecked; that would let any certificate the
    // trusted CAs ever issued stand in for the maker's server. Only a deployment that turns
    // server checking off (a lab) gets what the flag asks for.
    if (!settings.verifyServer) {
        transport_.DisablePeerVerification();
        if (disableHostVerification_) {
            transport_.DisableHostVerification();
        }
    }
}

CHttpConnect::~CHttpConnect() {
    headers_.clear();
    formFields_.clear();
    fileParts_.clear();
    url_.clear();
}

bool CHttpConnect::OpenRequest(const std::string& url, int requestType) {
    url_ = url;
    requestType_ = requestType;
    return true;
}

bool CHttpConnect::AddFormField(const std::string& name, const std::string& value) {
    formFields_.emplace_back(name, value);
    return true;
}

bool CHttpConnect::AddFileField(const std::string& fieldName, const std::string& path,
                                const std::optional<std::string>& contentType) {
    fileParts_.push_back({fieldName, path, contentType ? *contentType : FileContentType(path)});
    return true;
}

bool CHttpConnect::AddHeader(const std::string& name, const std::string& value) {
    headers_.push_back(name + ": " + value);
    return true;
}

bool CHttpConnect::SendRequest() {
    return Send(nullptr);
}

bool CHttpConnect::Send(CsdCurlSSLSocket::BodySink* sink) {
    if (requestMade_) {
        errorText_ = "A request has already been made for this resource.";
        return false;
    }
    if (requestType_ == kPut) {
        errorText_ = "This type of SendRequest() call cannot be used with a PUT action.";
        return false;
    }
    if (!settingsError_.empty()) {
        errorText_ = "Unable to send the request. " + settingsError_;
        return false;
    }
    request_body::PageBuffer body(pageSize_);
    if (requestType_ == kPost) {
        const bool built = fileParts_.empty() ? BuildFormBody(body) : BuildMultipartBody(body);
        if (!built) {
            return false;
        }
    }
    const int method = requestType_ == kGet ? 1 : (requestType_ == kPost ? 2 : 0);
    boost::system::error_code result;
    long httpStatus = 0;
    std::string detail;
    responseTooLarge_ = false;
    if (!transport_.SendSync(url_, std::string(body.View()), kRequestTimeoutMs, {}, {}, response_,
                             result, httpStatus, headers_, method, &detail, sink)) {
        responseTooLarge_ = IsResponseTooLarge(result);
        errorText_ = "Unable to send the request. " + result.message();
        if (!detail.empty()) {
            errorText_ += ": " + detail + ".";
        }
        // What arrived of a failed response is never written anywhere.
        std::string().swap(response_);
        return false;
    }
    // An error status is not the resource asked for: saving the server's error page as a
    // configuration or a file would only fail later and further away.
    if (httpStatus >= 400) {
        errorText_ =
            "The server answered the request with HTTP status " + std::to_string(httpStatus) + ".";
        return false;
    }
    requestMade_ = true;
    return true;
}

bool CHttpConnect::WriteResponseToFile(platform::File& file) {
    if (!requestMade_) {
        errorText_ = "No HTTP request is currently active.";
        return false;
    }
    if (!file.Write(response_.data(), response_.size())) {
        errorText_ = "Error writing to target file.";
        return false;
    }
    return true;
}

bool CHttpConnect::DownloadToFile(const std::string& url, platform::File& file) {
    OpenRequest(url, kGet);
    // Held whole, a body of some hundred megabytes and its copy on the way to the disk could
    // exhaust the address space of a 32-bit process; written as it arrives, it costs no more
    // than the transport's receive buffer.
    const std::int64_t start = file.Position();
    FileSink sink(file);
    if (Send(&sink)) {
        return true;
    }
    if (sink.Failed()) {
        errorText_ = "Error writing to target file.";
    }
    // What arrived of a body that failed (cut off, over the limit, a full disk) is not the file:
    // it goes, and gives back the space it took.
    if (sink.Touched() && start >= 0 && file.Seek(start)) {
        file.SetEndOfFile();
    }
    return false;
}

bool CHttpConnect::BuildFormBody(request_body::PageBuffer& body) {
    AddHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    std::string text;
    for (std::size_t i = 0; i < formFields_.size(); ++i) {
        if (i > 0) {
            text += '&';
        }
        text += request_body::FormEncode(formFields_[i].first);
        text += '=';
        text += request_body::FormEncode(formFields_[i].second);
    }
    if (!body.Append(text)) {
        errorText_ = "Insufficient memory available for buffer. Windows error " +
                     std::to_string(body.LastError()) + ".";
        return false;
    }
    return true;
}

bool CHttpConnect::BuildMultipartBody(request_body::PageBuffer& body) {
    const std::string boundary = request_body::MultipartBoundary(request_body::TickCount());
    AddHeader("Content-Type", "multipart/form-data; charset=utf-8; boundary=" + boundary);
    const auto append = [this, &body](std::string_view bytes) {
        if (body.Append(bytes)) {
            return true;
        }
        errorText_ = "Insufficient memory available for buffer. Windows error " +
                     std::to_string(body.LastError()) + ".";
        return false;
    };
    for (const auto& [name, value] : formFields_) {
        if (!append("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                    "\"\r\n\r\n" + value + "\r\n")) {
            return false;
        }
    }
    for (const FilePart& part : fileParts_) {
        platform::File file;
        // A file that cannot be opened, or that is too large, is left out without an error.
        if (!file.Open(part.path, platform::kAccessRead, platform::Creation::kOpenExisting,
                       platform::kShareRead)) {
            continue;
        }
        const std::int64_t size = file.Size();
        if (size < 0 || size >= kLargestFilePart) {
            continue;
        }
        if (!append("--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                    part.fieldName + "\"; filename=\"" + FileNameOf(part.path) +
                    "\"\r\nContent-Type: " + part.contentType +
                    "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n")) {
            return false;
        }
        std::int64_t read = 0;
        char block[kReadBlock];
        std::size_t count = 0;
        while (file.Read(block, sizeof block, &count) && count > 0) {
            if (!append(std::string_view(block, count))) {
                return false;
            }
            read += static_cast<std::int64_t>(count);
        }
        if (read != size) {
            errorText_ = "Unable to send file '" + part.path + "'";
            return false;
        }
        if (!append("\r\n")) {
            return false;
        }
    }
    return append("--" + boundary + "--");
}
