// The requests the setup web service answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tools/setup-server/http_server.h"
#include "tools/setup-server/report_store.h"

namespace setup_server {

struct ServiceContext {
    std::string contentDir;
    ReportStore* store = nullptr;
    std::string operatorPassword;
};

// The largest report body: form fields and a log tail.
inline constexpr std::uint64_t kReportBodyLimit = 1024 * 1024;
// The largest diagnostic upload: the archive of the run's log and the PC's system report.
inline constexpr std::uint64_t kUploadBodyLimit = 64ull * 1024 * 1024;

// The largest body a request may carry, known from its head: only the report and upload routes
// take one.
std::uint64_t BodyLimit(const HttpRequest& request);

// Answers a request whose body has been read whole.
HttpResponse Route(const ServiceContext& context, const HttpRequest& request);

// Decodes an application/x-www-form-urlencoded text ("+" is a blank; a "%" without two hex
// digits stays as written), keeping the fields in their order.
std::multimap<std::string, std::string> ParseForm(const std::string& text);

// Whether a name taken from a request may be used as one component of a path in the content
// folder: not empty, no separators or control characters, and not starting with ".".
bool IsSafePathComponent(const std::string& name);

}  // namespace setup_server
