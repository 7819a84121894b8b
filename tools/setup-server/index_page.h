// The setup web service's overview page: the reports and uploads it keeps.
#pragma once

#include <string>
#include <vector>

#include "tools/setup-server/report_store.h"

namespace setup_server {

std::string HtmlEscape(const std::string& text);

std::string IndexPage(const std::vector<StoredReport>& reports,
                      const std::vector<StoredUpload>& uploads);

}  // namespace setup_server
