// The requests the setup web service answers.
#pragma once

#include <httplib.h>

#include <string>

#include "tools/setup-server/report_store.h"

namespace setup_server {

struct ServiceContext {
    std::string contentDir;
    ReportStore* store = nullptr;
};

// Installs every handler; the context must outlive the server.
void InstallRoutes(httplib::Server& server, const ServiceContext& context);

// Decodes an application/x-www-form-urlencoded text ("+" is a blank; a "%" without two hex
// digits stays as written), keeping the fields in their order.
std::multimap<std::string, std::string> ParseForm(const std::string& text);

// Whether a name taken from a request may be used as one component of a path in the content
// folder: not empty, no separators or control characters, and not starting with ".".
bool IsSafePathComponent(const std::string& name);

}  // namespace setup_server
